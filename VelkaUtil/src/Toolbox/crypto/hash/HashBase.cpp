/*
 * Drives digests that work on 64-byte blocks. insert() buffers partial blocks in m_block and
 * passes whole ones to the virtual transform(), while compute() pads the rest and writes out the
 * state. The bit count in m_countLow and m_countHigh also gives the buffer position, so the two
 * cannot drift apart. Call reset() between messages, because compute() leaves the finished state
 * in place; the process() overloads do this themselves.
 */
#include "Toolbox/crypto/hash/HashBase.h"

#include "Toolbox/crypto/hash/HashBytes.h"
#include "Toolbox/crypto/hash/HashOids.h"
#include "Toolbox/crypto/hash/MD2.h"
#include "Toolbox/crypto/hash/MD4.h"
#include "Toolbox/crypto/hash/MD5.h"
#include "Toolbox/crypto/hash/RIPEMD128.h"
#include "Toolbox/crypto/hash/RIPEMD160.h"
#include "Toolbox/crypto/hash/SHA1.h"
#include "Toolbox/crypto/hash/SHA256.h"
#include "Toolbox/crypto/hash/SHA512.h"

#include <cstring>

namespace Algos
{

namespace
{

const unsigned int kInitialWords[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

} // namespace

CHash::CHash()
{
    // Virtual calls do not reach a derived class during base construction, so the qualified name
    // states which reset() runs.
    CHash::reset();
}

CHash::~CHash() = default;

void CHash::reset()
{
    std::memset(m_block, 0, 64);
    std::memset(&m_state, 0, sizeof(m_state));
    // Sets the first five words; the rest of the union stays zero from the line above.
    std::memcpy(m_state.w32, kInitialWords, sizeof(kInitialWords));
    m_countLow = 0;
    m_countHigh = 0;
}

long CHash::blockSize() const
{
    return 64;
}
long CHash::size() const
{
    return 16;
}

unsigned int CHash::addBitCount(long n)
{
    // The count is in bits, so shifting by 3 gives bytes and the mask keeps the position within
    // the block. It is read before the update because insert() needs the old position.
    unsigned int waiting = (m_countLow >> 3) & 63;
    unsigned long long len = static_cast<unsigned long long>(n);
    unsigned int low = m_countLow + static_cast<unsigned int>(len << 3);
    // A sum smaller than the old value means that the low word wrapped. With m_countLow =
    // 0xFFFFFFF8, adding one byte gives 0 and carries 1 into the high word.
    if (low < m_countLow)
        ++m_countHigh;
    m_countLow = low;
    // These are the bits of 8n that do not fit in the low word.
    m_countHigh += static_cast<unsigned int>(len >> 29);
    return waiting;
}

void CHash::insert(const unsigned char* p, long n)
{
    if (p == nullptr || n <= 0)
        return;
    unsigned int waiting = addBitCount(n);
    unsigned int words[16];
    // Completes a started block first. With 60 bytes waiting and 70 new ones, 4 fill the block, 64
    // are transformed directly from the input and 2 are kept for later.
    if (waiting != 0)
    {
        unsigned int room = 64 - waiting;
        if (static_cast<unsigned long>(n) < room)
        {
            std::memcpy(m_block + waiting, p, static_cast<size_t>(n));
            return;
        }
        std::memcpy(m_block + waiting, p, room);
        HashBytes::loadLE32(words, m_block, 16);
        transform(m_state.w32, words);
        p += room;
        n -= room;
    }
    while (n >= 64)
    {
        HashBytes::loadLE32(words, p, 16);
        transform(m_state.w32, words);
        p += 64;
        n -= 64;
    }
    // Only the first n bytes of the buffer are replaced; older bytes behind them stay until new
    // input or padding overwrites them.
    if (n > 0)
        std::memcpy(m_block, p, static_cast<size_t>(n));
}

long CHash::compute(char* out)
{
    unsigned int pos = (m_countLow >> 3) & 63;
    unsigned int words[16];
    m_block[pos++] = 0x80;
    // The last 8 bytes of the final block hold the bit count. A 55-byte tail plus the 0x80 marker
    // ends at 56 and just fits; a 56-byte tail ends at 57 and needs an extra block.
    if (pos <= 56)
    {
        std::memset(m_block + pos, 0, 56 - pos);
    }
    else
    {
        std::memset(m_block + pos, 0, 64 - pos);
        HashBytes::loadLE32(words, m_block, 16);
        transform(m_state.w32, words);
        std::memset(m_block, 0, 56);
    }
    // The low word goes first, as the little-endian padding requires. A 3-byte message stores 24
    // here.
    HashBytes::storeLE32(m_block + 56, &m_countLow, 1);
    HashBytes::storeLE32(m_block + 60, &m_countHigh, 1);
    HashBytes::loadLE32(words, m_block, 16);
    transform(m_state.w32, words);
    long n = size();
    unsigned char digest[64];
    // Converts all sixteen words, 64 bytes, and then copies only the size() bytes that belong to
    // the digest.
    HashBytes::storeLE32(digest, m_state.w32, 16);
    std::memcpy(out, digest, static_cast<size_t>(n));
    return n;
}

void CHash::insert(const char* s)
{
    if (s != nullptr)
        insert(reinterpret_cast<const unsigned char*>(s), static_cast<long>(std::strlen(s)));
}

void CHash::insert(const ByteArray& a)
{
    insert(a.getData(), a.getLength());
}

long CHash::compute(ByteArray& a)
{
    long n = size();
    // The digest is written directly into the array's buffer, so room is made first and the length
    // is set afterwards.
    a.setSize(n);
    compute(reinterpret_cast<char*>(a.getData()));
    a.setLength(n);
    return n;
}

// Discards any message in progress. A null or empty input gives the digest of the empty message.
long CHash::process(const char* in, long n, char* out)
{
    reset();
    insert(reinterpret_cast<const unsigned char*>(in), n);
    return compute(out);
}

long CHash::process(const unsigned char* in, long n, unsigned char* out)
{
    reset();
    insert(in, n);
    return compute(reinterpret_cast<char*>(out));
}

long CHash::process(const unsigned char* in, long n, ByteArray& out)
{
    reset();
    insert(in, n);
    return compute(out);
}

long CHash::process(const ByteArray& in, ByteArray& out)
{
    return process(in.getData(), in.getLength(), out);
}

// Saves 64 buffer bytes, five state words and both count words: 64 + 20 + 4 + 4 = 92. Words are
// copied in host byte order, and the buffer is copied whole, including bytes beyond the current
// position.
ByteArray CHash::getBaseState() const
{
    ByteArray state(92, 32);
    state.insertData(m_block, 64);
    state.insertData(reinterpret_cast<const unsigned char*>(m_state.w32), 20);
    state.insertData(reinterpret_cast<const unsigned char*>(&m_countLow), 4);
    state.insertData(reinterpret_cast<const unsigned char*>(&m_countHigh), 4);
    return state;
}

ByteArray CHash::getState() const
{
    ByteArray state(96, 32);
    // The type tag goes in front, which brings the total to 96 bytes and shows which digest the
    // state belongs to.
    unsigned int tag = getType();
    state.insertData(reinterpret_cast<const unsigned char*>(&tag), 4);
    state << getBaseState();
    return state;
}

// The identifier must match a known string exactly. The caller owns the returned object and
// deletes it through the virtual destructor.
CHash* CHash::getInstance(const char* oid)
{
    if (oid == nullptr)
        return nullptr;
    if (std::strcmp(oid, pkiMD2) == 0)
        return new MD2();
    if (std::strcmp(oid, pkiMD4) == 0)
        return new MD4();
    if (std::strcmp(oid, pkiMD5) == 0)
        return new MD5();
    if (std::strcmp(oid, oiwsec_sha1) == 0)
        return new SHA1();
    if (std::strcmp(oid, RIPEMD_160) == 0)
        return new RIPEMD160();
    if (std::strcmp(oid, RIPEMD_128) == 0)
        return new RIPEMD128();
    if (std::strcmp(oid, SHA_256) == 0)
        return new SHA256();
    // SHA-384 and SHA-512 share one class, and the mode chooses between them.
    if (std::strcmp(oid, SHA_384) == 0)
        return new SHA512(SHA512::MODE_SHA384);
    if (std::strcmp(oid, SHA_512) == 0)
        return new SHA512(SHA512::MODE_SHA512);
    return nullptr;
}

} // namespace Algos
