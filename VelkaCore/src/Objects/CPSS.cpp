/*
 * Encodes a message hash into a PSS block for RSA signing and checks PSS signatures against a
 * public key. initSign or initVerify first stores hash ids, salt length and key numbers in the
 * object; compute and verify then work from that state and refuse while it names no supported
 * hash. compute leaves the byte layout to the static encoder, which does no RSA operation itself,
 * while verify builds a temporary libcrypto key. When encoding, salt length -1 means the hash
 * length and -2 the largest salt that fits.
 */
#include "Objects/CPSS.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "Toolbox/crypto/pad/Mgf1.h"

namespace
{

// hashLength computes digest sizes from these ids, so they must stay consecutive and in this
// order.
const unsigned int kSha256 = 0x800C;
const unsigned int kSha384 = 0x800D;
const unsigned int kSha512 = 0x800E;

// Counts the bits of a big-endian number, leading zero bytes allowed.
int bitCount(const CBuffer& value)
{
    const int n = value.GetLength();
    const unsigned char* p = value.GetLPBYTE();
    int i = 0;
    while (i < n && p[i] == 0)
        ++i;
    if (i == n)
        return 0;
    // Bytes below the top one count as 8 bits, the top one up to its highest set bit. For 00 01
    // FF, n is 3 and i is 1, so 8 plus 1 gives 9.
    int bits = (n - i - 1) * 8;
    for (unsigned char top = p[i]; top != 0; top >>= 1)
        ++bits;
    return bits;
}

BIGNUM* toBignum(const CBuffer& value)
{
    return BN_bin2bn(value.GetLPBYTE(), value.GetLength(), nullptr);
}

// Public RSA key over n and e for libcrypto's own verification.
EVP_PKEY* makePublicKey(const CBuffer& modulus, const CBuffer& exponent)
{
    EVP_PKEY* key = nullptr;
    BIGNUM* n = toBignum(modulus);
    BIGNUM* e = toBignum(exponent);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;
    // The builder refers to n and e until OSSL_PARAM_BLD_to_param copies them, so both must live
    // until then. The chain stops at the first failure and leaves the later pointers null.
    if (n != nullptr && e != nullptr && bld != nullptr &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) == 1 &&
        (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr &&
        (ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) != nullptr &&
        EVP_PKEY_fromdata_init(ctx) == 1)
    {
        if (EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
            key = nullptr;
    }
    // These free functions accept null, so success and failure share one cleanup. The caller owns
    // the returned key and releases it with EVP_PKEY_free.
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    return key;
}

} // namespace

// PSS hashes these eight bytes ahead of the message hash and the salt.
const unsigned char CPSS::zeroes[8] = {0, 0, 0, 0, 0, 0, 0, 0};

CPSS::CPSS() : m_modulus(0), m_exponent(0), m_hashId(0), m_mgf1HashId(0), m_saltLength(0)
{
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_ADD_ALL_DIGESTS,
                        nullptr);
}

CPSS::~CPSS() {}

bool CPSS::isSupportedHash(unsigned int hashId)
{
    return hashId == kSha256 || hashId == kSha384 || hashId == kSha512;
}

int CPSS::hashLength(unsigned int hashId)
{
    // Needs a supported id, which callers check first. For 0x800D this is 1 * 16 + 32 = 48 bytes.
    return (int)(hashId - kSha256) * 16 + 32;
}

const EVP_MD* CPSS::digestOf(unsigned int hashId)
{
    switch (hashId)
    {
    case kSha256:
        return EVP_sha256();
    case kSha384:
        return EVP_sha384();
    case kSha512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

short CPSS::initSign(unsigned int hashId, unsigned int mgf1HashId, int saltLength, const CBuffer& modulus)
{
    if (!isSupportedHash(hashId) || !isSupportedHash(mgf1HashId))
        return false;
    // checkSignConstraint reads the fields, so they have to be stored before it runs.
    m_hashId = hashId;
    m_mgf1HashId = mgf1HashId;
    m_saltLength = saltLength;
    m_modulus = modulus;
    return checkSignConstraint();
}

short CPSS::initVerify(unsigned int hashId, unsigned int mgf1HashId, int saltLength, const CBuffer& modulus,
                       const CBuffer& exponent)
{
    if (!isSupportedHash(hashId) || !isSupportedHash(mgf1HashId))
        return false;
    m_hashId = hashId;
    m_mgf1HashId = mgf1HashId;
    m_saltLength = saltLength;
    m_modulus = modulus;
    m_exponent = exponent;
    return true;
}

short CPSS::checkSignConstraint()
{
    if (!isSupportedHash(m_hashId))
        return false;
    const int hLen = hashLength(m_hashId);
    int sLen = m_saltLength;
    // A salt length of -2 passes without a size check here, because the encoder later takes
    // whatever room is left and fails itself if the hash and framing bytes do not fit.
    if (sLen == -1)
        sLen = hLen;
    else if (sLen == -2)
        return true;
    else if (sLen < -2)
        return false;

    // The encoding spans one bit less than the modulus. A 1025-bit modulus takes 129 bytes but
    // leaves 128 for the encoding, matching the leading zero byte the encoder writes.
    const int bits = bitCount(m_modulus);
    int emLen = (bits + 7) / 8;
    if (bits % 8 == 1)
        --emLen;
    // A 1024-bit key with SHA-512 and a salt as long as the hash is refused, since 128 is less
    // than 64 + 64 + 2.
    return emLen >= hLen + sLen + 2;
}

short CPSS::compute(CBuffer& messageHash, CBuffer& encoded)
{
    if (!isSupportedHash(m_hashId) || messageHash.GetLength() != hashLength(m_hashId))
        return false;
    if (!isSupportedHash(m_mgf1HashId))
        return false;

    BIGNUM* n = toBignum(m_modulus);
    if (n == nullptr || BN_is_zero(n))
    {
        BN_free(n);
        return false;
    }
    // Sized from the number rather than the stored buffer, so leading zero bytes in m_modulus do
    // not lengthen the block. The null salt below makes the encoder draw a random one.
    encoded.SetLength(BN_num_bytes(n));
    const int rc =
        _RSA_padding_add_PKCS1_PSS_mgf1(n, encoded.GetLPBYTE(), messageHash.GetLPBYTE(), digestOf(m_hashId),
                                        digestOf(m_mgf1HashId), m_saltLength, nullptr);
    BN_free(n);
    return rc == 1;
}

int CPSS::_RSA_padding_add_PKCS1_PSS_mgf1(const BIGNUM* modulus, unsigned char* EM,
                                          const unsigned char* mHash, const EVP_MD* Hash,
                                          const EVP_MD* MGFHash, int sLen, const unsigned char* salt)
{
    int ret = 0;
    unsigned char* sbuf = nullptr;
    EVP_MD_CTX* ctx = nullptr;

    if (MGFHash == nullptr)
        MGFHash = Hash;
    const int hLen = EVP_MD_get_size(Hash);
    if (hLen < 0)
        return 0;

    if (sLen == -1)
    {
        sLen = hLen;
    }
    else if (sLen < -2)
    {
        ERR_raise(ERR_LIB_RSA, RSA_R_SLEN_CHECK_FAILED);
        return 0;
    }

    // Counts the usable bits in the first encoded byte. At 0, as with 1025 bits, a whole zero byte
    // goes in front and EM moves past it; at 7, as with 2048 bits, the top bit is cleared at the
    // end instead.
    const int MSBits = (BN_num_bits(modulus) - 1) & 0x7;
    int emLen = BN_num_bytes(modulus);
    if (MSBits == 0)
    {
        *EM++ = 0;
        emLen--;
    }
    // The largest salt still has to leave room for the hash and the two
    // framing bytes; without this check a small key would be written
    // outside EM.
    if (emLen < hLen + 2)
    {
        ERR_raise(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
        return 0;
    }
    if (sLen == -2)
    {
        sLen = emLen - hLen - 2;
    }
    else if (emLen < hLen + sLen + 2)
    {
        ERR_raise(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
        return 0;
    }

    if (sLen > 0)
    {
        sbuf = (unsigned char*)OPENSSL_malloc((size_t)sLen);
        if (sbuf == nullptr)
        {
            ERR_raise(ERR_LIB_RSA, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        if (salt != nullptr)
        {
            for (int i = 0; i < sLen; ++i)
                sbuf[i] = salt[i];
        }
        else if (RAND_bytes(sbuf, sLen) <= 0)
        {
            goto err;
        }
    }

    {
        // The layout is masked data block, hash H, then 0xbc. With 2048 bits, SHA-256 and a
        // 32-byte salt, the data block fills bytes 0 to 222, H 223 to 254, and 0xbc is byte 255.
        // The enclosing braces matter: C++ forbids a goto that jumps over these initialisations
        // into their scope.
        const int maskedDBLen = emLen - hLen - 1;
        unsigned char* H = EM + maskedDBLen;
        ctx = EVP_MD_CTX_new();
        if (ctx == nullptr || EVP_DigestInit_ex(ctx, Hash, nullptr) != 1 ||
            EVP_DigestUpdate(ctx, zeroes, sizeof(zeroes)) != 1 ||
            EVP_DigestUpdate(ctx, mHash, (size_t)hLen) != 1 ||
            (sLen > 0 && EVP_DigestUpdate(ctx, sbuf, (size_t)sLen) != 1) ||
            EVP_DigestFinal_ex(ctx, H, nullptr) != 1)
            goto err;

        if (!Algos::mgf1(EM, maskedDBLen, H, hLen, MGFHash))
            goto err;

        // The unmasked data block is zeros, a 01 byte and the salt. The mask already stands for
        // the zeros, so just 01 and the salt are XORed in, at offsets 190 and 191 onward in the
        // example above.
        unsigned char* p = EM + (emLen - sLen - hLen - 2);
        *p++ ^= 0x1;
        for (int i = 0; i < sLen; ++i)
            *p++ ^= sbuf[i];
        if (MSBits != 0)
            EM[0] &= 0xFF >> (8 - MSBits);
        EM[emLen - 1] = 0xbc;
        ret = 1;
    }

err:
    // ret is still 0 when a goto leads here. The salt is wiped as its memory is released.
    EVP_MD_CTX_free(ctx);
    if (sbuf != nullptr)
        OPENSSL_clear_free(sbuf, (size_t)sLen);
    return ret;
}

short CPSS::verify(const unsigned char* hash, unsigned int hashLength_, const unsigned char* signature,
                   unsigned int signatureLength)
{
    if (!isSupportedHash(m_hashId) || (int)hashLength_ != hashLength(m_hashId) ||
        !isSupportedHash(m_mgf1HashId))
        return false;
    // libcrypto 3 reads -3 as "largest salt"; the salt lengths below -2 stay
    // refused here as they always were.
    if (m_saltLength < -2)
        return false;

    EVP_PKEY* key = makePublicKey(m_modulus, m_exponent);
    if (key == nullptr)
    {
        ERR_clear_error();
        return false;
    }
    short valid = false;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    // PSS padding has to be set before the MGF1 digest and the salt length, which libcrypto
    // refuses under other padding modes.
    if (ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
        EVP_PKEY_CTX_set_signature_md(ctx, digestOf(m_hashId)) == 1 &&
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, digestOf(m_mgf1HashId)) == 1 &&
        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, m_saltLength) == 1)
    {
        // EVP_PKEY_verify gives 0 for a mismatch and a negative value for an error; comparing with
        // 1 turns both into false.
        valid = EVP_PKEY_verify(ctx, signature, signatureLength, hash, hashLength_) == 1;
    }
    // A failed check leaves entries on the thread's error queue, where a later, unrelated
    // libcrypto caller could mistake them for its own.
    if (!valid)
        ERR_clear_error();
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return valid;
}
