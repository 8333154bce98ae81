/*
 * Converts keys, numbers and byte strings between the library's types and libcrypto's, and runs
 * libcrypto's RSA encryption and decryption for comparison. Numbers cross over as big-endian
 * bytes. A key generated by libcrypto becomes a library key through its primes and exponent, and a
 * library key becomes a libcrypto key through all eight of its components. The functions use
 * EXPECT rather than ASSERT because they return values, so a failed step is reported but doesn't
 * end the function.
 */
#ifndef RSA_TEST_SUPPORT_H
#define RSA_TEST_SUPPORT_H

// libcrypto counterparts of the library's RSA keys for the interop tests.

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>
#include <vector>

#include "TestHex.h"
#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/bigint/BigInteger.h"
#include "Toolbox/crypto/rsa/RSAPrivateKey.h"
#include "Toolbox/crypto/rsa/RSAPublicKey.h"

namespace rsatest
{

using velkatest::Bytes;

// Lets unique_ptr release a key through libcrypto, which counts references, instead of through
// delete.
struct PkeyFree
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline Algos::ByteArray arr(const Bytes& b)
{
    return Algos::ByteArray(b.data(), (long)b.size());
}

inline Bytes vec(const Algos::ByteArray& a)
{
    return Bytes(a.getData(), a.getData() + a.getLength());
}

inline Bytes randomBytes(size_t n)
{
    Bytes b(n);
    RAND_bytes(b.data(), (int)n);
    return b;
}

inline Bytes bnBytes(const BIGNUM* bn)
{
    // BN_num_bytes gives the shortest length, so there are no leading zeros: 65537 becomes 01 00
    // 01, and zero becomes an empty vector.
    Bytes out(BN_num_bytes(bn));
    BN_bn2bin(bn, out.data());
    return out;
}

inline Algos::BigInteger big(const BIGNUM* bn)
{
    const Bytes b = bnBytes(bn);
    return Algos::BigInteger(b.data(), (unsigned int)b.size());
}

// With no target given, BN_bin2bn allocates the result, and the caller has to free it.
inline BIGNUM* toBn(const Algos::BigInteger& v)
{
    const Algos::ByteArray b = v.GetBytes();
    return BN_bin2bn(b.getData(), (int)b.getLength(), nullptr);
}

inline Algos::BigInteger param(EVP_PKEY* key, const char* name)
{
    // Must start as null, which makes the getter allocate a new number; it is this function's to
    // free. The clearing variant is used since the value may be a private prime.
    BIGNUM* bn = nullptr;
    EXPECT_EQ(1, EVP_PKEY_get_bn_param(key, name, &bn)) << name;
    Algos::BigInteger v = big(bn);
    BN_clear_free(bn);
    return v;
}

inline Pkey generate(int bits)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // Null on entry tells the key generation to allocate the key, which the returned Pkey then
    // owns.
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(1, EVP_PKEY_keygen_init(ctx));
    EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits));
    EXPECT_EQ(1, EVP_PKEY_keygen(ctx, &key));
    EVP_PKEY_CTX_free(ctx);
    return Pkey(key);
}

// The library's CRT key over libcrypto's primes.
inline Algos::RSAPrivateKey* privateOf(EVP_PKEY* key)
{
    // Only p, q and e are passed, so the constructor works out the modulus and the private values
    // itself and a test can compare them with libcrypto's. The caller owns the returned key.
    return new Algos::RSAPrivateKey(param(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
                                    param(key, OSSL_PKEY_PARAM_RSA_FACTOR2),
                                    param(key, OSSL_PKEY_PARAM_RSA_E));
}

inline Algos::RSAPublicKey* publicOf(EVP_PKEY* key)
{
    return new Algos::RSAPublicKey(param(key, OSSL_PKEY_PARAM_RSA_N), param(key, OSSL_PKEY_PARAM_RSA_E));
}

// libcrypto's key over every component of the library's key.
inline Pkey opensslOf(const Algos::RSAPrivateKey& k)
{
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    // The builder keeps only pointers to pushed numbers until OSSL_PARAM_BLD_to_param copies them.
    // The numbers are therefore collected here and freed at the end, not inside the loop.
    std::vector<BIGNUM*> bns;
    struct
    {
        const char* name;
        const Algos::BigInteger* v;
    } parts[] = {
        {OSSL_PKEY_PARAM_RSA_N, &k.n},          {OSSL_PKEY_PARAM_RSA_E, &k.e},
        {OSSL_PKEY_PARAM_RSA_D, &k.d},          {OSSL_PKEY_PARAM_RSA_FACTOR1, &k.p},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, &k.q},    {OSSL_PKEY_PARAM_RSA_EXPONENT1, &k.dP},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, &k.dQ}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &k.qInv},
    };
    for (const auto& part : parts)
    {
        bns.push_back(toBn(*part.v));
        OSSL_PARAM_BLD_push_BN(bld, part.name, bns.back());
    }
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(1, EVP_PKEY_fromdata_init(ctx));
    // EVP_PKEY_KEYPAIR asks for the private components as well; a public-key selection would leave
    // them out. The new key has its own copies, so the parameters can be freed right after.
    EXPECT_EQ(1, EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params));
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    for (BIGNUM* bn : bns)
        BN_clear_free(bn);
    return Pkey(key);
}

// Padding mode and OAEP digests of one libcrypto operation.
struct Mode
{
    // Decides whether the other fields count: md, mgf1 and label are read only for OAEP.
    int padding;
    const EVP_MD* md;
    const EVP_MD* mgf1;
    Bytes label;
};

// The context must already be initialised for encryption or decryption, since libcrypto accepts
// these settings only for a chosen operation.
inline bool configure(EVP_PKEY_CTX* ctx, const Mode& m)
{
    if (EVP_PKEY_CTX_set_rsa_padding(ctx, m.padding) != 1)
        return false;
    if (m.padding != RSA_PKCS1_OAEP_PADDING)
        return true;
    if (EVP_PKEY_CTX_set_rsa_oaep_md(ctx, m.md) != 1 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, m.mgf1) != 1)
        return false;
    if (!m.label.empty())
    {
        // The context takes over the label and later frees it with OPENSSL_free. It therefore
        // needs its own copy from libcrypto's allocator, not the vector's memory.
        unsigned char* copy = (unsigned char*)OPENSSL_memdup(m.label.data(), m.label.size());
        return EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, copy, (int)m.label.size()) == 1;
    }
    return true;
}

inline Bytes opensslEncrypt(EVP_PKEY* key, const Mode& m, const Bytes& in)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    EXPECT_EQ(1, EVP_PKEY_encrypt_init(ctx));
    EXPECT_TRUE(configure(ctx, m));
    // The key size in bytes is the upper limit for the output. len goes in as that room and comes
    // back as the real length, to which the vector is cut.
    Bytes out(EVP_PKEY_get_size(key));
    size_t len = out.size();
    EXPECT_EQ(1, EVP_PKEY_encrypt(ctx, out.data(), &len, in.data(), in.size()));
    out.resize(len);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// Empty with ok false when libcrypto refuses the input.
inline Bytes opensslDecrypt(EVP_PKEY* key, const Mode& m, const Bytes& in, bool* ok = nullptr)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    EXPECT_EQ(1, EVP_PKEY_decrypt_init(ctx));
    EXPECT_TRUE(configure(ctx, m));
    Bytes out(EVP_PKEY_get_size(key));
    size_t len = out.size();
    // A refusal is an expected outcome for some inputs, so it is returned through ok instead of
    // failing the test.
    const bool done = EVP_PKEY_decrypt(ctx, out.data(), &len, in.data(), in.size()) == 1;
    out.resize(done ? len : 0);
    if (ok != nullptr)
        *ok = done;
    EVP_PKEY_CTX_free(ctx);
    return out;
}

} // namespace rsatest

#endif
