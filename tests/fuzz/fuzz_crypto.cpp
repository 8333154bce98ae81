// EC point and parameter decoding, PKCS#1 v1.5 and OAEP block removal.
#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/ec/CEcCurveBase.h"
#include "Toolbox/crypto/ec/CEcPoint.h"
#include "Toolbox/crypto/pad/OaepPadder.h"
#include "Toolbox/crypto/pad/Pkcs1Padder.h"

using namespace Algos;

namespace
{
// Named curves as DER OIDs: P-256, P-384, sect163k1, sect233k1.
const std::vector<unsigned char> kCurves[] = {
    {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07},
    {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22},
    {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x01},
    {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x1A},
};

// Builds each named curve on first use and keeps it for the life of the process, so callers must
// not delete it. If getInstance yields null, the next call tries again; i must be 0 to 3.
const CEcCurveBase* curve(int i)
{
    static std::unique_ptr<CEcCurveBase> curves[4];
    if (!curves[i])
        curves[i].reset(CEcCurveBase::getInstance(kCurves[i].data(), static_cast<long>(kCurves[i].size())));
    return curves[i].get();
}

// Indexed by pick, 0 to 3; oaep pairs them in this order with SHA-1, SHA-256, SHA-384 and SHA-512.
const int kHashIds[] = {0x8004, 0x800C, 0x800D, 0x800E};

// MGF1 as in PKCS#1: digests of the seed followed by a four-byte counter are joined and cut to
// length. With SHA-256 and a length of 70, three digests give 32, 32 and 6 bytes.
void mgf1(unsigned char* mask, size_t length, const unsigned char* seed, size_t seedLength, const EVP_MD* md)
{
    std::vector<unsigned char> input(seed, seed + seedLength);
    input.resize(seedLength + 4);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int hLen = 0;
    for (uint32_t counter = 0, done = 0; done < length; counter++)
    {
        // The counter goes in most significant byte first, so 1 becomes 00 00 00 01.
        for (int i = 0; i < 4; i++)
            input[seedLength + i] = static_cast<unsigned char>(counter >> (24 - 8 * i));
        EVP_Digest(input.data(), input.size(), digest, &hLen, md, nullptr);
        for (unsigned int i = 0; i < hLen && done < length; i++)
            mask[done++] = digest[i];
    }
}

// The fuzzer picks the unmasked seed and data block; masking them here
// lets it reach the checks behind the label hash.
void oaep(int hashId, const unsigned char* p, size_t n)
{
    const EVP_MD* md = hashId == 0x8004   ? EVP_sha1()
                       : hashId == 0x800C ? EVP_sha256()
                       : hashId == 0x800D ? EVP_sha384()
                                          : EVP_sha512();
    const size_t hLen = static_cast<size_t>(EVP_MD_get_size(md));
    if (n < 1)
        return;
    // The first byte steers the block and is not part of its content: bit 0 puts in the right
    // label hash, bit 1 keeps the leading zero byte.
    const unsigned char flags = p[0];
    const bool withLabelHash = flags & 1;
    const bool keepZero = flags & 2;
    p++;
    n--;
    // At least 64: a smaller array holds more than it was asked for, and
    // its capacity is what tells the padder the modulus length.
    size_t k = 2 * hLen + 2 + (n > hLen ? n - hLen : 0);
    // Only SHA-1 can fall short: it starts at 42 bytes, while SHA-256 already starts at 66.
    if (k < 64)
        k = 64;
    // One leading byte, then the seed, then the data block, both masked in place through pointers
    // into em. For SHA-256 and k = 66 the seed is bytes 1 to 32 and the data block bytes 33 to 65.
    std::vector<unsigned char> em(k, 0);
    unsigned char* seed = em.data() + 1;
    unsigned char* db = seed + hLen;
    const size_t dbLen = k - 1 - hLen;
    for (size_t i = 0; i < n && i < hLen; i++)
        seed[i] = p[i];
    size_t pos = 0;
    if (withLabelHash)
    {
        // The hash of an empty label, matching the null label of length 0 the padder is given
        // below.
        EVP_Digest(nullptr, 0, db, nullptr, md, nullptr);
        pos = hLen;
    }
    // Input beyond the seed fills the data block. With SHA-256, the label hash and n = 42, k is 76
    // and dbLen 43: ten bytes follow the hash and one zero remains.
    for (size_t i = hLen; i < n && pos < dbLen; i++)
        db[pos++] = p[i];
    std::vector<unsigned char> mask(dbLen > hLen ? dbLen : hLen);
    // The order matters: the data block is masked from the plain seed, then the seed from the
    // masked data block. Decoding undoes this backwards, so swapping the steps would yield
    // garbage.
    mgf1(mask.data(), dbLen, seed, hLen, md);
    for (size_t i = 0; i < dbLen; i++)
        db[i] ^= mask[i];
    mgf1(mask.data(), hLen, db, dbLen, md);
    for (size_t i = 0; i < hLen; i++)
        seed[i] ^= mask[i];
    // Puts the flags byte where OAEP wants zero; flags of 0 still leave it zero.
    if (!keepZero)
        em[0] = flags;
    // The raw RSA result is minimal: leading zeros are gone, capacity is k.
    size_t skip = 0;
    // The bound on k stops the scan if the whole block is zero.
    while (skip < k && em[skip] == 0)
        skip++;
    ByteArray block(static_cast<long>(k), 32);
    block.insertData(em.data() + skip, static_cast<long>(k - skip));
    OaepPadder padder(hashId, hashId, nullptr, 0);
    ByteArray out(static_cast<long>(k), 32);
    padder.decode(block, out);
    padder.remove(block, out);
}
} // namespace

// Bits 0 and 1 of the first byte choose the mode, bits 2 and 3 the curve, block type or hash. 0x0B
// is mode 3 with pick 2, so OAEP with SHA-384.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = data[0] & 3;
    const int pick = (data[0] >> 2) & 3;
    std::vector<unsigned char> in(data + 1, data + size);
    const unsigned char* p = in.empty() ? nullptr : in.data();
    const long n = static_cast<long>(in.size());

    switch (mode)
    {
    case 0:
    {
        const CEcCurveBase* c = curve(pick);
        if (c != nullptr)
        {
            std::unique_ptr<CEcPoint> point(c->getPointFromEncoding(p, n));
            if (point)
            {
                point->getAsn1Encoding();
                point->serialize();
            }
        }
        break;
    }
    case 1:
    {
        // ECParameters as a certificate or a card carries them.
        std::unique_ptr<CEcCurveBase> c(CEcCurveBase::getInstance(p, n));
        // Parameters from the input can describe a huge field, and point arithmetic gets slower
        // with its size, so the generator is decoded only up to 1024 bits.
        if (c && c->getBitSize() <= 1024)
        {
            const ByteArray& g = c->getG();
            std::unique_ptr<CEcPoint> point(c->getPointFromEncoding(g.getData(), g.getLength()));
            c->getFieldLength();
        }
        break;
    }
    case 2:
    {
        // An even pick gives block type 1, the signature form, and an odd one type 2, the
        // encryption form.
        Pkcs1Padder padder(static_cast<char>(1 + (pick & 1)));
        ByteArray block(p, n);
        // Asks for at least one byte even when the input is empty.
        ByteArray out(n > 0 ? n : 1, 32);
        // Each call has its own try, so a rejection by one does not skip the next. Only these two
        // exceptions count as a normal refusal; another type would escape and end the run.
        try
        {
            padder.remove(block, out);
        }
        catch (const Padder::CInvalidDataValue&)
        {
        }
        catch (const Padder::CInvalidDataSize&)
        {
        }
        try
        {
            padder.removeSignatureBlock(block, out);
        }
        catch (const Padder::CInvalidDataValue&)
        {
        }
        catch (const Padder::CInvalidDataSize&)
        {
        }
        // unpad has no separate output array, so it works on a copy.
        ByteArray copy(block);
        try
        {
            padder.unpad(copy);
        }
        catch (const Padder::CInvalidDataValue&)
        {
        }
        catch (const Padder::CInvalidDataSize&)
        {
        }
        break;
    }
    default:
        oaep(kHashIds[pick], p, static_cast<size_t>(n));
        break;
    }
    return 0;
}
