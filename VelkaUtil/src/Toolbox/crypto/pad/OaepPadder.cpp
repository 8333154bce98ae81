/*
 * Builds and opens OAEP blocks for RSA. insert lays out label hash, zeros, a 0x01 marker and the
 * message, masks them with a random seed, then masks the seed with the result; decode undoes the
 * two masks in reverse order and checks the layout. Both need the same hashes and label. A message
 * that is too long throws, while a failing hash or random source gives 0 or false.
 */
#include "Toolbox/crypto/pad/OaepPadder.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "Toolbox/crypto/pad/Mgf1.h"

namespace Algos
{

namespace
{

// Gives null for an unlisted id as well as for a digest the library does not find; callers check
// for both at once.
const EVP_MD* digestFor(int hashId)
{
    const char* name = nullptr;
    switch (hashId)
    {
    case 0x8004:
        name = "SHA1";
        break;
    case 0x800C:
        name = "SHA256";
        break;
    case 0x800D:
        name = "SHA384";
        break;
    case 0x800E:
        name = "SHA512";
        break;
    default:
        return nullptr;
    }
    return EVP_get_digestbyname(name);
}

bool labelHash(const EVP_MD* md, const unsigned char* label, int labelLength, unsigned char* out)
{
    static const unsigned char none = 0;
    // Without a label, the hash runs over zero bytes but still gets a valid pointer.
    return EVP_Digest(label != nullptr ? label : &none,
                      label != nullptr && labelLength > 0 ? (size_t)labelLength : 0, out, nullptr, md,
                      nullptr) == 1;
}

// Wipes the working copies of seed and data block on every path.
struct Scratch
{
    // The size is fixed at construction, so the vector does not reallocate and leave an unwiped
    // copy behind.
    explicit Scratch(size_t n) : bytes(n, 0) {}
    ~Scratch() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    std::vector<unsigned char> bytes;
};

} // namespace

OaepPadder::OaepPadder(int hashId, int mgf1HashId, const unsigned char* label, int labelLength)
    : m_hashId(hashId), m_mgf1HashId(mgf1HashId), m_label(label), m_labelLength(labelLength)
{
    // Registers the digests by name, which the lookup in digestFor relies on.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

// The copy shares the label pointer, so the label must outlive it too.
OaepPadder::OaepPadder(const OaepPadder& other)
    : Padder(other), m_hashId(other.m_hashId), m_mgf1HashId(other.m_mgf1HashId), m_label(other.m_label),
      m_labelLength(other.m_labelLength)
{
}

OaepPadder& OaepPadder::operator=(const OaepPadder& other)
{
    m_hashId = other.m_hashId;
    m_mgf1HashId = other.m_mgf1HashId;
    m_label = other.m_label;
    m_labelLength = other.m_labelLength;
    return *this;
}

OaepPadder::~OaepPadder() {}

long OaepPadder::insert(const ByteArray& data, ByteArray& out, long length)
{
    const long mLen = data.getLength();
    if (mLen > length)
        throw Padder::CInvalidDataSize();
    out.empty();

    const EVP_MD* md = digestFor(m_hashId);
    const EVP_MD* mgfMd = digestFor(m_mgf1HashId);
    if (md == nullptr || mgfMd == nullptr)
        return 0;
    const long hLen = EVP_MD_get_size(md);
    const long k = length;
    // With k = 256 and a 32-byte hash, at most 190 bytes fit. When k is too small for the hash the
    // limit is negative, and even an empty message throws.
    if (mLen > k - 2 * hLen - 2)
        throw Padder::CInvalidDataSize();

    // em = 0x00 || maskedSeed || maskedDB
    Scratch em((size_t)k);
    unsigned char* seed = em.bytes.data() + 1;
    unsigned char* db = seed + hLen;
    const long dbLen = k - hLen - 1;

    if (!labelHash(md, m_label, m_labelLength, db))
        return 0;
    // The buffer starts out zeroed, which supplies the leading 0x00 and the zeros before this
    // marker. A message of maximum length leaves none, and the marker directly follows the label
    // hash.
    db[dbLen - mLen - 1] = 0x01;
    for (long i = 0; i < mLen; ++i)
        db[dbLen - mLen + i] = data.getData()[i];

    if (RAND_bytes(seed, (int)hLen) != 1)
        return 0;

    Scratch mask((size_t)dbLen);
    if (!mgf1(mask.bytes.data(), dbLen, seed, hLen, mgfMd))
        return 0;
    for (long i = 0; i < dbLen; ++i)
        db[i] ^= mask.bytes[i];
    // This mask must come from the already masked data block, because that is what decode has at
    // hand. The buffer is long enough, as the size check makes dbLen greater than hLen.
    if (!mgf1(mask.bytes.data(), hLen, db, dbLen, mgfMd))
        return 0;
    for (long i = 0; i < hLen; ++i)
        seed[i] ^= mask.bytes[i];

    out.insertData(em.bytes.data(), k);
    return k;
}

bool OaepPadder::decode(const ByteArray& block, ByteArray& out) const
{
    out.empty();
    const long k = block.getCapacity();
    const EVP_MD* md = digestFor(m_hashId);
    const EVP_MD* mgfMd = digestFor(m_mgf1HashId);
    if (md == nullptr || mgfMd == nullptr)
        return false;
    const long hLen = EVP_MD_get_size(md);
    if (k <= 2 * hLen + 1)
        return false;

    // maskedSeed || maskedDB, left-filled to k - 1 bytes.
    const long emLen = k - 1;
    Scratch em((size_t)emLen);
    const long n = block.getLength();
    // The minimal form lacks leading zeros, at least the 0x00 that starts the block, so the bytes
    // are aligned to the right. A longer block has a non-zero first byte and is turned down below.
    if (n <= emLen)
    {
        for (long i = 0; i < n; ++i)
            em.bytes[emLen - n + i] = block.getData()[i];
    }
    else
    {
        for (long i = 0; i < emLen; ++i)
            em.bytes[i] = block.getData()[i];
    }
    unsigned char* seed = em.bytes.data();
    unsigned char* db = seed + hLen;
    const long dbLen = emLen - hLen;

    Scratch mask((size_t)dbLen);
    if (!mgf1(mask.bytes.data(), hLen, db, dbLen, mgfMd))
        return false;
    for (long i = 0; i < hLen; ++i)
        seed[i] ^= mask.bytes[i];
    if (!mgf1(mask.bytes.data(), dbLen, seed, hLen, mgfMd))
        return false;
    for (long i = 0; i < dbLen; ++i)
        db[i] ^= mask.bytes[i];

    unsigned char lHash[EVP_MAX_MD_SIZE];
    if (!labelHash(md, m_label, m_labelLength, lHash))
        return false;
    if (n > emLen || CRYPTO_memcmp(lHash, db, (size_t)hLen) != 0)
        return false;

    // The zeros may be absent, but the first other byte must be 0x01. Zeros after it belong to the
    // message and are kept.
    long i = hLen;
    while (i < dbLen && db[i] == 0x00)
        ++i;
    if (i >= dbLen || db[i] != 0x01)
        return false;
    ++i;
    out.insertData(db + i, dbLen - i);
    return true;
}

long OaepPadder::remove(const ByteArray& block, ByteArray& out)
{
    return decode(block, out) ? out.getLength() : 0;
}

} // namespace Algos
