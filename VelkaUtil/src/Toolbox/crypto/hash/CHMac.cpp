/*
 * Computes HMAC by running one wrapped digest twice. reset() mixes the key into an inner and an
 * outer pad and feeds the inner one to the digest, insert() adds message bytes, and compute()
 * hashes the outer pad with the inner result. A keyed reset() must therefore come before each
 * message.
 */
#include "Toolbox/crypto/hash/CHMac.h"

#include "Toolbox/crypto/CMemoryWipe.h"

#include <cstring>

namespace Algos
{

// Fills the pads as for an empty key but feeds nothing to the digest, so a reset() is still needed
// before insert().
CHMac::CHMac(CHash* hash) : m_hash(hash), m_ownsHash(true), m_blockSize(hash->blockSize())
{
    m_innerPad = new unsigned char[m_blockSize];
    m_outerPad = new unsigned char[m_blockSize];
    std::memset(m_innerPad, 0x36, static_cast<size_t>(m_blockSize));
    std::memset(m_outerPad, 0x5C, static_cast<size_t>(m_blockSize));
}

CHMac::CHMac(CHash& hash) : CHMac(&hash)
{
    // The delegated constructor sets ownership to true; clearing it keeps the destructor from
    // deleting the caller's digest.
    m_ownsHash = false;
}

CHMac::~CHMac()
{
    // The pads are the key XORed with constants.
    CMemoryWipe::wipe(m_innerPad, static_cast<size_t>(m_blockSize));
    CMemoryWipe::wipe(m_outerPad, static_cast<size_t>(m_blockSize));
    delete[] m_innerPad;
    delete[] m_outerPad;
    if (m_ownsHash)
    {
        // Its chaining state is the keyed inner or outer state.
        m_hash->reset();
        delete m_hash;
    }
}

void CHMac::reset(const unsigned char* key, long n)
{
    if (key == nullptr || n < 0)
        n = 0;
    long digestLength = m_hash->size();
    unsigned char digest[64];
    // A key longer than one block is replaced by its digest. With 64-byte blocks and a 16-byte
    // digest, a 100-byte key becomes 16 bytes, and pad bytes 16 to 63 keep their constants.
    if (n > m_blockSize)
    {
        m_hash->reset();
        m_hash->insert(key, n);
        m_hash->compute(reinterpret_cast<char*>(digest));
        key = digest;
        n = digestLength;
    }
    std::memset(m_innerPad, 0x36, static_cast<size_t>(m_blockSize));
    std::memset(m_outerPad, 0x5C, static_cast<size_t>(m_blockSize));
    for (long i = 0; i < n; ++i)
    {
        m_innerPad[i] ^= key[i];
        m_outerPad[i] ^= key[i];
    }
    // key may point into this buffer, so it is wiped only after the XOR loop.
    CMemoryWipe::wipe(digest, sizeof(digest));
    m_hash->reset();
    m_hash->insert(m_innerPad, m_blockSize);
}

void CHMac::reset(const char* key)
{
    if (key == nullptr)
        return;
    reset(reinterpret_cast<const unsigned char*>(key), static_cast<long>(std::strlen(key)));
}

void CHMac::reset()
{
    reset(static_cast<const unsigned char*>(nullptr), 0);
}

void CHMac::insert(const unsigned char* p, long n)
{
    m_hash->insert(p, n);
}

long CHMac::compute(char* out)
{
    long n = m_hash->size();
    // out briefly holds the inner digest and is then overwritten, so it needs size() bytes of
    // room.
    m_hash->compute(out);
    m_hash->reset();
    m_hash->insert(m_outerPad, m_blockSize);
    m_hash->insert(reinterpret_cast<const unsigned char*>(out), n);
    m_hash->compute(out);
    return n;
}

const char* CHMac::getOID() const
{
    return m_hash->getOID();
}
unsigned int CHMac::getType() const
{
    return m_hash->getType();
}
long CHMac::blockSize() const
{
    return m_hash->blockSize();
}
long CHMac::size() const
{
    return m_hash->size();
}
void CHMac::transform(unsigned int*, unsigned int*) {}

} // namespace Algos
