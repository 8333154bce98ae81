/*
 * Checks CPSS against OpenSSL in both directions. For signing, CPSS builds the encoded block,
 * rawSign applies the bare private RSA operation to it, and OpenSSL verifies the result; for
 * verification, OpenSSL signs and CPSS checks. The fixture makes a 2048-bit and a 2049-bit key
 * once, and its tests share them without changing them. A CPSS object is set up with initSign
 * before compute, or with initVerify before verify. Its salt argument is a length or one of the
 * markers -1 (as long as the hash) and -2 (largest on signing, any length on verifying).
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>
#include <vector>

#include "Objects/CPSS.h"
#include "TestHex.h"

namespace
{

// Hash identifiers in the numeric form that CPSS takes; md() maps them to OpenSSL digests.
const unsigned int SHA256 = 0x800C;
const unsigned int SHA384 = 0x800D;
const unsigned int SHA512 = 0x800E;

// Anything other than SHA256 and SHA384 ends up as SHA-512, so only the three constants above may
// be passed in.
const EVP_MD* md(unsigned int id)
{
    return id == SHA256 ? EVP_sha256() : id == SHA384 ? EVP_sha384() : EVP_sha512();
}

int hashLen(unsigned int id)
{
    return EVP_MD_get_size(md(id));
}

using velkatest::Bytes;

struct PkeyFree
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The caller owns the returned key. The checks are EXPECT and not ASSERT because ASSERT returns
// without a value, which a function with a result does not allow.
Pkey generateRsa(int bits)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(1, EVP_PKEY_keygen_init(ctx));
    EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits));
    EXPECT_EQ(1, EVP_PKEY_keygen(ctx, &key));
    EVP_PKEY_CTX_free(ctx);
    return Pkey(key);
}

// libcrypto's generator only makes even sizes; an odd one is put together
// from two primes of unequal length.
Pkey rsaOfBits(int bits)
{
    BN_CTX* bnctx = BN_CTX_new();
    BIGNUM *p = BN_new(), *q = BN_new(), *n = BN_new(), *e = BN_new(), *d = BN_new(), *p1 = BN_new(),
           *q1 = BN_new(), *phi = BN_new(), *dp = BN_new(), *dq = BN_new(), *qinv = BN_new();
    BN_set_word(e, 65537);
    // The product of an a-bit and a b-bit number has a+b or a+b-1 bits, so pairs are drawn until n
    // has exactly the wanted size. For 2049 the primes get 1025 and 1024 bits. Equal primes are
    // refused because phi would then be wrong.
    do
    {
        BN_generate_prime_ex(p, bits - bits / 2, 0, nullptr, nullptr, nullptr);
        BN_generate_prime_ex(q, bits / 2, 0, nullptr, nullptr, nullptr);
        BN_mul(n, p, q, bnctx);
    } while (BN_num_bits(n) != bits || BN_cmp(p, q) == 0);
    BN_sub(p1, p, BN_value_one());
    BN_sub(q1, q, BN_value_one());
    BN_mul(phi, p1, q1, bnctx);
    // The inverse exists only if e has no factor in common with phi, so a null result here means
    // an unusable pair of primes.
    EXPECT_NE(nullptr, BN_mod_inverse(d, e, phi, bnctx));
    BN_mod(dp, d, p1, bnctx);
    BN_mod(dq, d, q1, bnctx);
    // p is passed as the first factor and q as the second, so the coefficient has to be the
    // inverse of q modulo p; the other way round would not fit the CRT formula.
    BN_mod_inverse(qinv, q, p, bnctx);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv);
    // The builder refers to the pushed numbers until this call, so they may be freed only
    // afterwards.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(1, EVP_PKEY_fromdata_init(ctx));
    EXPECT_EQ(1, EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params));
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    for (BIGNUM* b : {p, q, n, e, d, p1, q1, phi, dp, dq, qinv})
        BN_free(b);
    BN_CTX_free(bnctx);
    return Pkey(key);
}

// Returns the number big-endian without leading zeros, so a 2048-bit modulus gives 256 bytes and a
// 2049-bit one 257. OpenSSL allocates the BIGNUM because bn starts as null, and it has to be freed
// here.
CBuffer bnParam(EVP_PKEY* key, const char* name)
{
    BIGNUM* bn = nullptr;
    EXPECT_EQ(1, EVP_PKEY_get_bn_param(key, name, &bn));
    Bytes bytes(BN_num_bytes(bn));
    BN_bn2bin(bn, bytes.data());
    BN_free(bn);
    return CBuffer(bytes.data(), (int)bytes.size());
}

Bytes randomBytes(int n)
{
    Bytes b(n);
    RAND_bytes(b.data(), n);
    return b;
}

// Raw private RSA on a modulus-length block.
Bytes rawSign(EVP_PKEY* key, const CBuffer& block)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    EXPECT_EQ(1, EVP_PKEY_sign_init(ctx));
    // OpenSSL adds nothing of its own with this setting, so the PSS encoding in the signature is
    // exactly the one under test.
    EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING));
    Bytes sig(EVP_PKEY_get_size(key));
    size_t len = sig.size();
    EXPECT_EQ(1, EVP_PKEY_sign(ctx, sig.data(), &len, block.GetLPBYTE(), (size_t)block.GetLength()));
    sig.resize(len);
    EVP_PKEY_CTX_free(ctx);
    return sig;
}

// Takes the finished hash, not the message. The chain stops at the first call that fails, so a
// refused setting also counts as an invalid signature, and the context is freed either way.
bool opensslVerifyPss(EVP_PKEY* key, unsigned int hash, unsigned int mgf, int saltLen, const Bytes& mHash,
                      const Bytes& sig)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    bool ok = EVP_PKEY_verify_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
              EVP_PKEY_CTX_set_signature_md(ctx, md(hash)) == 1 &&
              EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md(mgf)) == 1 &&
              EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, saltLen) == 1 &&
              EVP_PKEY_verify(ctx, sig.data(), sig.size(), mHash.data(), mHash.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// Signs a finished hash with OpenSSL's own PSS encoding; mHash must have the length of the digest
// named by hash.
Bytes opensslSignPss(EVP_PKEY* key, unsigned int hash, unsigned int mgf, int saltLen, const Bytes& mHash)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    EXPECT_EQ(1, EVP_PKEY_sign_init(ctx));
    EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING));
    EXPECT_EQ(1, EVP_PKEY_CTX_set_signature_md(ctx, md(hash)));
    EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md(mgf)));
    EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, saltLen));
    Bytes sig(EVP_PKEY_get_size(key));
    size_t len = sig.size();
    EXPECT_EQ(1, EVP_PKEY_sign(ctx, sig.data(), &len, mHash.data(), mHash.size()));
    sig.resize(len);
    EVP_PKEY_CTX_free(ctx);
    return sig;
}

class CPSSTest : public ::testing::Test
{
protected:
    // Generating the keys is slow, so it happens once for the suite. release() gives up the smart
    // pointers' ownership, and TearDownTestSuite frees the raw pointers.
    static void SetUpTestSuite()
    {
        key2048 = generateRsa(2048).release();
        key2049 = rsaOfBits(2049).release();
    }
    static void TearDownTestSuite()
    {
        EVP_PKEY_free(key2048);
        EVP_PKEY_free(key2049);
    }
    static EVP_PKEY* key2048;
    static EVP_PKEY* key2049;
};

EVP_PKEY* CPSSTest::key2048 = nullptr;
EVP_PKEY* CPSSTest::key2049 = nullptr;

// The hash and two framing bytes are taken from the 256 encoded bytes, and the rest is room for
// the salt: 256-32-2 = 222 for SHA-256, 206 for SHA-384 and 190 for SHA-512. The markers -1 and -2
// pass, while -3 has no meaning and is refused.
TEST_F(CPSSTest, SaltLimitAtThe2048BitBoundary)
{
    const CBuffer n = bnParam(key2048, OSSL_PKEY_PARAM_RSA_N);
    struct Case
    {
        unsigned int hash;
        int salt;
        bool accepted;
    } cases[] = {
        {SHA256, 222, true}, {SHA256, 223, false}, {SHA256, -1, true},  {SHA256, -2, true},
        {SHA256, -3, false}, {SHA256, 0, true},    {SHA512, 190, true}, {SHA512, 191, false},
        {SHA384, 206, true}, {SHA384, 207, false},
    };
    for (const Case& c : cases)
    {
        CPSS pss;
        EXPECT_EQ(c.accepted, pss.initSign(c.hash, SHA256, c.salt, n) != 0) << c.hash << " salt " << c.salt;
    }

    // A 2049-bit modulus gives no more room: emLen is still 256.
    const CBuffer n2049 = bnParam(key2049, OSSL_PKEY_PARAM_RSA_N);
    // The encoded message is one bit shorter than the modulus, 2048 bits here, so the 257th
    // modulus byte adds nothing to the limit.
    CPSS pss;
    EXPECT_TRUE(pss.initSign(SHA256, SHA256, 222, n2049));
    EXPECT_FALSE(pss.initSign(SHA256, SHA256, 223, n2049));
}

TEST_F(CPSSTest, RefusesHashesOtherThanSha2)
{
    const CBuffer n = bnParam(key2048, OSSL_PKEY_PARAM_RSA_N);
    const CBuffer e = bnParam(key2048, OSSL_PKEY_PARAM_RSA_E);
    CPSS pss;
    // The foreign identifier is tried as the MGF1 hash, as the message hash and on the verifying
    // side, since each could be checked separately. The last line shows that two different SHA-2
    // hashes may be combined.
    EXPECT_FALSE(pss.initSign(SHA256, 0x8004, -1, n));
    EXPECT_FALSE(pss.initSign(0x8004, SHA256, -1, n));
    EXPECT_FALSE(pss.initVerify(SHA256, 0x800F, -1, n, e));
    EXPECT_TRUE(pss.initVerify(SHA512, SHA384, -1, n, e));
}

TEST_F(CPSSTest, EncodedBlockSignedRawVerifiesInOpenSsl)
{
    const CBuffer n = bnParam(key2048, OSSL_PKEY_PARAM_RSA_N);
    const unsigned int hashes[] = {SHA256, SHA384, SHA512};
    const int salts[] = {-1, -2, 0, 20};
    for (unsigned int hash : hashes)
    {
        for (unsigned int mgf : hashes)
        {
            for (int salt : salts)
            {
                CPSS pss;
                ASSERT_TRUE(pss.initSign(hash, mgf, salt, n));
                Bytes mHash = randomBytes(hashLen(hash));
                CBuffer in(mHash.data(), (int)mHash.size());
                CBuffer em(0);
                ASSERT_TRUE(pss.compute(in, em));
                ASSERT_EQ(256, em.GetLength());
                // 0xBC is the fixed trailer byte that ends a PSS encoding.
                EXPECT_EQ(0xBC, em[255]);
                const Bytes sig = rawSign(key2048, em);
                // -2 on the signing side is the largest salt; OpenSSL finds it with its "auto".
                EXPECT_TRUE(opensslVerifyPss(key2048, hash, mgf, salt == -2 ? RSA_PSS_SALTLEN_AUTO : salt,
                                             mHash, sig))
                    << hash << "/" << mgf << " salt " << salt;
                // The automatic mode accepts whatever length it finds, so this second check pins
                // the salt to the maximum, for example 222 bytes with SHA-256.
                if (salt == -2)
                {
                    EXPECT_TRUE(opensslVerifyPss(key2048, hash, mgf, 256 - hashLen(hash) - 2, mHash, sig));
                }
            }
        }
    }
}

TEST_F(CPSSTest, OpenSslSignaturesVerifyHere)
{
    const CBuffer n = bnParam(key2048, OSSL_PKEY_PARAM_RSA_N);
    const CBuffer e = bnParam(key2048, OSSL_PKEY_PARAM_RSA_E);
    // signSalt is the real salt length, verifySalt is what CPSS is told. A 10-byte salt passes
    // with -2, which takes the length found, but fails with -1, which demands 32. With -3
    // initVerify still succeeds and the refusal comes from verify.
    struct Case
    {
        unsigned int hash, mgf;
        int signSalt, verifySalt;
        bool valid;
    } cases[] = {
        {SHA256, SHA256, 32, -1, true},  {SHA256, SHA256, 32, 32, true},  {SHA256, SHA256, 10, -2, true},
        {SHA256, SHA256, 10, -1, false}, {SHA384, SHA512, 48, -1, true},  {SHA512, SHA256, 0, 0, true},
        {SHA512, SHA256, 0, -3, false},  {SHA256, SHA384, 32, -1, false}, // MGF1 hash differs
    };
    for (const Case& c : cases)
    {
        const Bytes mHash = randomBytes(hashLen(c.hash));
        const Bytes sig = opensslSignPss(key2048, c.hash, c.mgf, c.signSalt, mHash);
        // Only the last row pairs SHA-256 with an SHA-384 mask, and it is verified with SHA-256
        // instead so that the masks disagree. The other rows are verified with the MGF1 hash they
        // were signed with.
        const unsigned int verifyMgf = c.hash == SHA256 && c.mgf == SHA384 ? SHA256 : c.mgf;
        CPSS pss;
        ASSERT_TRUE(pss.initVerify(c.hash, verifyMgf, c.verifySalt, n, e));
        EXPECT_EQ(c.valid, pss.verify(mHash.data(), (unsigned int)mHash.size(), sig.data(),
                                      (unsigned int)sig.size()) != 0)
            << c.hash << "/" << c.mgf << " " << c.signSalt << "->" << c.verifySalt;
        // A single changed bit in the hash or in the signature must be enough to fail. The same
        // CPSS object is used again, so one initVerify serves several calls.
        if (c.valid)
        {
            Bytes other = mHash;
            other[0] ^= 1;
            EXPECT_FALSE(
                pss.verify(other.data(), (unsigned int)other.size(), sig.data(), (unsigned int)sig.size()));
            Bytes badSig = sig;
            badSig[100] ^= 0x40;
            EXPECT_FALSE(pss.verify(mHash.data(), (unsigned int)mHash.size(), badSig.data(),
                                    (unsigned int)badSig.size()));
        }
    }
}

TEST_F(CPSSTest, VerifyRejectsWrongLengthsAndOversizeSignatures)
{
    const CBuffer n = bnParam(key2048, OSSL_PKEY_PARAM_RSA_N);
    const CBuffer e = bnParam(key2048, OSSL_PKEY_PARAM_RSA_E);
    const Bytes mHash = randomBytes(32);
    const Bytes sig = opensslSignPss(key2048, SHA256, SHA256, 32, mHash);

    // This object expects the 48 bytes of SHA-384 and is given 32.
    CPSS pss384;
    ASSERT_TRUE(pss384.initVerify(SHA384, SHA256, -1, n, e));
    EXPECT_FALSE(pss384.verify(mHash.data(), 32, sig.data(), (unsigned int)sig.size()));

    CPSS pss;
    ASSERT_TRUE(pss.initVerify(SHA256, SHA256, -1, n, e));
    Bytes longer(sig);
    // Makes 257 bytes, one more than the modulus has; the valid signature behind the extra byte
    // must not be found.
    longer.insert(longer.begin(), 0x01);
    EXPECT_FALSE(pss.verify(mHash.data(), 32, longer.data(), (unsigned int)longer.size()));
    Bytes allOnes(256, 0xFF); // not below n
    EXPECT_FALSE(pss.verify(mHash.data(), 32, allOnes.data(), 256));
    // The untouched signature passes after two refusals, so a failed verify leaves the object
    // usable and the refusals came from the input.
    EXPECT_TRUE(pss.verify(mHash.data(), 32, sig.data(), (unsigned int)sig.size()));
}

TEST_F(CPSSTest, ModulusOneBitPastAByteStartsWithZero)
{
    const CBuffer n = bnParam(key2049, OSSL_PKEY_PARAM_RSA_N);
    ASSERT_EQ(257, n.GetLength());
    ASSERT_EQ(0x01, n[0]);
    CPSS pss;
    ASSERT_TRUE(pss.initSign(SHA256, SHA256, -1, n));
    Bytes mHash = randomBytes(32);
    CBuffer in(mHash.data(), 32);
    CBuffer em(0);
    ASSERT_TRUE(pss.compute(in, em));
    ASSERT_EQ(257, em.GetLength());
    // The encoded message fills 256 bytes but the modulus has 257, so compute puts one zero byte
    // in front to reach the block length that the raw RSA operation needs.
    EXPECT_EQ(0x00, em[0]);
    EXPECT_EQ(0xBC, em[256]);
    EXPECT_TRUE(opensslVerifyPss(key2049, SHA256, SHA256, -1, mHash, rawSign(key2049, em)));
}

TEST_F(CPSSTest, ComputeChecksHashLengthAndSaltsDiffer)
{
    const CBuffer n = bnParam(key2048, OSSL_PKEY_PARAM_RSA_N);
    CPSS pss;
    ASSERT_TRUE(pss.initSign(SHA256, SHA256, -1, n));
    Bytes shortHash = randomBytes(20);
    CBuffer in20(shortHash.data(), 20);
    CBuffer em(0);
    // 20 bytes do not match the 32 of SHA-256, and compute has to notice it since initSign never
    // sees the data.
    EXPECT_FALSE(pss.compute(in20, em));

    Bytes mHash = randomBytes(32);
    CBuffer in(mHash.data(), 32);
    CBuffer em1(0), em2(0);
    ASSERT_TRUE(pss.compute(in, em1));
    ASSERT_TRUE(pss.compute(in, em2));
    // Both blocks encode the same hash, so only a fresh random salt for each call can make them
    // differ.
    EXPECT_FALSE(em1.Compare(em2));

    // Without a salt the encoding is deterministic.
    CPSS noSalt;
    ASSERT_TRUE(noSalt.initSign(SHA256, SHA256, 0, n));
    ASSERT_TRUE(noSalt.compute(in, em1));
    ASSERT_TRUE(noSalt.compute(in, em2));
    EXPECT_TRUE(em1.Compare(em2));
}

// Calls the padding function directly because a caller can hand it the salt there, which makes the
// result repeatable. The null MGF1 digest stands for the message hash, as the final check with
// SHA-384 in both places confirms.
TEST_F(CPSSTest, GivenSaltIsUsed)
{
    BIGNUM* n = nullptr;
    ASSERT_EQ(1, EVP_PKEY_get_bn_param(key2048, OSSL_PKEY_PARAM_RSA_N, &n));
    const Bytes mHash = randomBytes(48);
    const Bytes salt = randomBytes(16);
    Bytes em1(256), em2(256);
    ASSERT_EQ(1, CPSS::_RSA_padding_add_PKCS1_PSS_mgf1(n, em1.data(), mHash.data(), EVP_sha384(), nullptr, 16,
                                                       salt.data()));
    ASSERT_EQ(1, CPSS::_RSA_padding_add_PKCS1_PSS_mgf1(n, em2.data(), mHash.data(), EVP_sha384(), nullptr, 16,
                                                       salt.data()));
    EXPECT_EQ(em1, em2);
    BN_free(n);
    const CBuffer block(em1.data(), 256);
    EXPECT_TRUE(opensslVerifyPss(key2048, SHA384, SHA384, 16, mHash, rawSign(key2048, block)));
}

TEST(CPSSSmallKey, LargestSaltOnAKeyTooSmallForTheHashFailsCleanly)
{
    // 512-bit modulus: 64 bytes cannot hold a SHA-512 hash and the framing.
    Pkey key = generateRsa(512);
    const CBuffer n = bnParam(key.get(), OSSL_PKEY_PARAM_RSA_N);
    CPSS pss;
    EXPECT_TRUE(pss.initSign(SHA512, SHA512, -2, n)); // -2 is not checked up front
    Bytes mHash = randomBytes(64);
    CBuffer in(mHash.data(), 64);
    CBuffer em(0);
    EXPECT_FALSE(pss.compute(in, em));
    // -1 asks for a 64-byte salt, so 64+64+2 = 130 bytes would be needed in a block of 64, and
    // initSign can tell at once. With -2 the shortage, 66 bytes against 64, shows up only in
    // compute.
    EXPECT_FALSE(pss.initSign(SHA512, SHA512, -1, n));
}

} // namespace
