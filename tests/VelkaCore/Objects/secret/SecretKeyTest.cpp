/*
 * Checks secret key objects against results worked out independently: attribute access, SSL 3.0
 * MACs, key generation, master secret derivation and one-call triple DES. Inputs are fixed, so a
 * run repeats exactly. Expected values come from libcrypto or from a formula rebuilt with plain
 * digests, and are compared with what the key returns or stores. Tests that generate or derive
 * share a fixture that binds the key to a fake card module, puts the wanted length in a template,
 * initialises the key and then generates. Calls return 0 on success, and refusals are checked as
 * exact codes.
 */
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include "Objects/CDESKey.h"
#include "Objects/CHash.h"
#include "Objects/CSecretKey.h"
#include "SecretTestSupport.h"
#include "objects/CFakeCardModule.h"

using namespace secrettest;

namespace
{

// Expected from verifyFinal for a signature that is one byte too short.
const unsigned int kBadSignature = 0x80090006;

TEST(SecretKey, FreshKeyDefaultsAndValueReadOut)
{
    CSecretKey key(nullptr);
    EXPECT_EQ(4ul, integer(key, CKA_CLASS));
    EXPECT_EQ(0ul, integer(key, CKA_VALUE_LEN));
    EXPECT_TRUE(value(key, CKA_VALUE).empty());
    EXPECT_EQ(0u, key.getLength());
    EXPECT_FALSE(key.isExtractable());
    unsigned int length = 0;
    // A refused value gives 12, while 13 answers an attribute that a secret key does not have,
    // such as an RSA modulus. Callers can tell the two apart even when they only ask for the size.
    EXPECT_EQ(12u, key.getAttributeValue(CKA_VALUE, nullptr, &length));
    EXPECT_EQ(13u, key.getAttributeValue(CKA_MODULUS, nullptr, &length));

    // Readable only when neither sensitive nor unextractable.
    ASSERT_EQ(0u, initKey(key, pattern(16, 1)));
    // Clearing the sensitive flag alone is not enough: the read still gives 12 until the key is
    // made extractable as well.
    key.setSensitive(0);
    EXPECT_EQ(12u, key.getAttributeValue(CKA_VALUE, nullptr, &length));
    key.setExtractable(1);
    unsigned char out[16];
    length = sizeof(out);
    EXPECT_EQ(0u, key.getAttributeValue(CKA_VALUE, out, &length));
    EXPECT_EQ(pattern(16, 1), Bytes(out, out + length));
    // The length is in bits, so the 16-byte value gives 16 * 8 = 128.
    EXPECT_EQ(128u, key.getLength());
}

TEST(SecretKey, AttributeRulesAfterInitialisation)
{
    CSecretKey key(nullptr);
    ASSERT_EQ(0u, initKey(key, pattern(16, 2)));
    // Once the key is initialised, its usage flags and stored length are fixed and give 16, but
    // the value and the label can still be replaced.
    EXPECT_EQ(16u, key.setAttribute(CAttribute(CKA_ENCRYPT, 0, true)));
    EXPECT_EQ(16u, key.setAttribute(CAttribute(CKA_VALUE_LEN, 8, false)));
    Bytes other = pattern(16, 3);
    EXPECT_EQ(0u, key.setAttribute(CAttribute(CKA_VALUE, other.data(), 16)));
    EXPECT_EQ(0u, key.setAttribute(CAttribute(CKA_LABEL, "x", 1)));
    // With the modifiable flag cleared, the same value change that worked three lines earlier is
    // refused with 16.
    key.setModifiable(0);
    EXPECT_EQ(16u, key.setAttribute(CAttribute(CKA_VALUE, other.data(), 16)));
}

// SSL 3.0 MAC: H(K || pad2 || H(K || pad1 || data)), the pads 48 bytes for MD5 and 40 for SHA-1.
Bytes sslMac(const char* md, size_t padLength, const Bytes& key, const Bytes& data)
{
    // The pad is appended to the key, not XORed into it as in HMAC, so an HMAC routine cannot
    // stand in for this calculation.
    Bytes inner = digest(md, concat(concat(key, Bytes(padLength, 0x36)), data));
    return digest(md, concat(concat(key, Bytes(padLength, 0x5C)), inner));
}

TEST(SecretKey, Ssl3MacOfMd5AndSha1)
{
    const Bytes secret = pattern(16, 4);
    const Bytes abc = {'a', 'b', 'c'};
    struct Case
    {
        unsigned int mechanism;
        const char* md;
        size_t pad;
        unsigned int length;
    } cases[] = {{CKM_SSL3_MD5_MAC, "MD5", 48, 16}, {CKM_SSL3_SHA1_MAC, "SHA1", 40, 20}};
    for (const Case& c : cases)
    {
        CSecretKey key(nullptr);
        ASSERT_EQ(0u, initKey(key, secret));
        ASSERT_EQ(0u, key.signInit(mechanism(c.mechanism)));
        // A null buffer only asks for the size, and a 4-byte buffer gives 8 with the needed size
        // in length. Neither call may end the signing operation, because signUpdate follows below
        // without another signInit.
        unsigned int length = 0;
        EXPECT_EQ(0u, key.signFinal(nullptr, 0, nullptr, &length, 0));
        EXPECT_EQ(c.length, length);
        unsigned char small[4];
        length = sizeof(small);
        EXPECT_EQ(8u, key.signFinal(nullptr, 0, small, &length, 0));
        EXPECT_EQ(c.length, length);

        Bytes a = {'a'};
        Bytes bc = {'b', 'c'};
        // The message is split as "a" in the update and "bc" in the final call, and the MAC must
        // equal the one over "abc" in a single piece. This proves that data passed to signFinal is
        // hashed after the earlier updates.
        ASSERT_EQ(0u, key.signUpdate(a.data(), 1));
        unsigned char mac[32];
        length = sizeof(mac);
        ASSERT_EQ(0u, key.signFinal(bc.data(), 2, mac, &length, 0));
        const Bytes expected = sslMac(c.md, c.pad, secret, abc);
        EXPECT_EQ(expected, Bytes(mac, mac + length));

        ASSERT_EQ(0u, key.verifyInit(mechanism(c.mechanism)));
        Bytes input = abc;
        Bytes signature = expected;
        EXPECT_EQ(0u, key.verifyFinal(input.data(), 3, signature.data(), (unsigned int)signature.size()));
        // A finished verification ends the operation, so the second attempt starts with its own
        // verifyInit. It passes the right bytes but a length of 15 for MD5 or 19 for SHA-1, which
        // must fail instead of matching on a prefix.
        ASSERT_EQ(0u, key.verifyInit(mechanism(c.mechanism)));
        EXPECT_EQ(kBadSignature,
                  key.verifyFinal(input.data(), 3, signature.data(), (unsigned int)signature.size() - 1));
    }
    CSecretKey key(nullptr);
    // An HMAC mechanism is turned down already at signInit, before any data is given.
    EXPECT_EQ(0x71u, key.signInit(mechanism(CKM_SHA_1_HMAC)));
}

class GenerationTest : public ::testing::Test
{
protected:
    // Runs the whole sequence on one key: bind the module, initialise from a template holding just
    // the length, then generate. Initialisation has to succeed even for lengths that are refused
    // later, so the code returned is the one from generateKey. The parameter is passed by pointer
    // and must live until the call returns.
    unsigned int generate(CSecretKey& key, unsigned long length, unsigned int type,
                          const Bytes* parameter = nullptr)
    {
        key.setCardModule(&module);
        CTemplate t;
        t.setInteger(CKA_VALUE_LEN, length);
        EXPECT_EQ(0u, key.initialize(t));
        return key.generateKey(mechanism(type, parameter));
    }

    // Rebuilds the bytes the fake module hands out, starting at position from in its random
    // stream. The module is a fixture member, so each test gets a new one and its first key starts
    // at position 0.
    Bytes expectedRandom(size_t from, size_t n)
    {
        Bytes out;
        for (size_t i = 0; i < n; ++i)
            out.push_back(CFakeCardModule::randomByteAt(from + i));
        return out;
    }

    CFakeCardModule module;
};

TEST_F(GenerationTest, RandomValueFromTheCardModule)
{
    CSecretKey key(nullptr);
    ASSERT_EQ(0u, generate(key, 32, CKM_GENERIC_SECRET_KEY_GEN));
    EXPECT_EQ(expectedRandom(0, 32), value(key, CKA_VALUE));

    CSecretKey preMaster(nullptr);
    ASSERT_EQ(0u, generate(preMaster, 48, CKM_SSL3_PRE_MASTER_KEY_GEN));
    // Only the size is checked for a pre-master secret; the test does not tie its bytes to the
    // random stream.
    EXPECT_EQ(48u, value(preMaster, CKA_VALUE).size());
}

TEST_F(GenerationTest, RefusalsAndRandomFailure)
{
    CSecretKey zero(nullptr), big(nullptr), withParameter(nullptr), unbound(nullptr), failing(nullptr);
    // Both 0 and 129 bytes pass initialisation and are refused by generateKey with the same code.
    EXPECT_EQ(0x80100004u, generate(zero, 0, CKM_GENERIC_SECRET_KEY_GEN));
    EXPECT_EQ(0x80100004u, generate(big, 129, CKM_GENERIC_SECRET_KEY_GEN));
    Bytes parameter(2, 3);
    EXPECT_EQ(0x71u, generate(withParameter, 48, CKM_SSL3_PRE_MASTER_KEY_GEN, &parameter));

    // This key is set up by hand because the fixture's generate would bind a card module. Without
    // one, generation has no random source and gives 31.
    CTemplate t;
    t.setInteger(CKA_VALUE_LEN, 16);
    ASSERT_EQ(0u, unbound.initialize(t));
    EXPECT_EQ(31u, unbound.generateKey(mechanism(CKM_GENERIC_SECRET_KEY_GEN)));

    // A failing random source is reported, and no value is kept.
    module.failNextRandom(0x80100017);
    EXPECT_EQ(0x80100017u, generate(failing, 16, CKM_GENERIC_SECRET_KEY_GEN));
    EXPECT_TRUE(value(failing, CKA_VALUE).empty());
}

// Client random, server random, pre-master secret.
Bytes derivationBlock()
{
    Bytes pre = pattern(48, 9);
    // The first two bytes of a pre-master secret carry the protocol version, here 3.1, which is
    // TLS 1.0. The full block is 32 + 32 + 48 = 112 bytes, with the pre-master secret starting at
    // offset 64.
    pre[0] = 3;
    pre[1] = 1;
    return concat(concat(pattern(32, 7), pattern(32, 8)), pre);
}

Bytes opensslTlsPrf(const Bytes& secret, const std::string& label, const Bytes& seed, size_t n)
{
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The PRF runs over the label followed by the seed, and the KDF takes them as one seed, so
    // they are joined here. MD5-SHA1 selects the TLS 1.0 form, which XORs an MD5 stream with a
    // SHA-1 stream.
    Bytes fullSeed = concat(Bytes(label.begin(), label.end()), seed);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("MD5-SHA1"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<unsigned char*>(secret.data()),
                                          secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, fullSeed.data(), fullSeed.size()),
        OSSL_PARAM_construct_end()};
    Bytes out(n);
    EXPECT_EQ(1, EVP_KDF_derive(ctx, out.data(), out.size(), params));
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

TEST_F(GenerationTest, TlsMasterSecretIsTheTls1Prf)
{
    const Bytes block = derivationBlock();
    const Bytes pre(block.begin() + 64, block.end());
    const Bytes seed(block.begin(), block.begin() + 64);
    for (unsigned int type : {CKM_TLS_MASTER_KEY_DERIVE, CKM_TLS_MASTER_KEY_DERIVE_DH})
    {
        // Besides the usual 48 bytes, 13 is shorter than a single digest and 100 needs seven MD5
        // blocks and five SHA-1 blocks. This covers cutting a block short as well as chaining
        // several.
        for (unsigned long n : {48ul, 13ul, 100ul})
        {
            CSecretKey key(nullptr);
            ASSERT_EQ(0u, generate(key, n, type, &block));
            EXPECT_EQ(opensslTlsPrf(pre, "master secret", seed, n), value(key, CKA_VALUE)) << n;
        }
    }
}

TEST_F(GenerationTest, Ssl3MasterSecretFollowsItsFormula)
{
    const Bytes block = derivationBlock();
    const Bytes client(block.begin(), block.begin() + 32);
    const Bytes server(block.begin() + 32, block.begin() + 64);
    const Bytes pre(block.begin() + 64, block.end());
    Bytes expected;
    // Each label yields one MD5 digest of 16 bytes, so the three rounds give the 48 bytes of the
    // master secret. The inner SHA-1 takes label, pre-master secret, client random, server random,
    // in that order; swapping the randoms would change the result.
    for (std::string label : {"A", "BB", "CCC"})
    {
        Bytes inner =
            digest("SHA1", concat(concat(concat(Bytes(label.begin(), label.end()), pre), client), server));
        expected = concat(expected, digest("MD5", concat(pre, inner)));
    }
    for (unsigned int type : {CKM_SSL3_MASTER_KEY_DERIVE, CKM_SSL3_MASTER_KEY_DERIVE_DH})
    {
        CSecretKey key(nullptr);
        ASSERT_EQ(0u, generate(key, 48, type, &block));
        EXPECT_EQ(expected, value(key, CKA_VALUE));
    }
}

TEST_F(GenerationTest, DerivationNeverReadsPastAShortParameter)
{
    for (unsigned int type : {CKM_SSL3_MASTER_KEY_DERIVE, CKM_TLS_MASTER_KEY_DERIVE})
    {
        // Exactly as long as it claims, so a read past it shows under the sanitizer.
        const Bytes block = derivationBlock();
        // A complete block is 112 bytes, so 111 lacks just the last byte of the pre-master secret.
        Bytes shortBlock(block.begin(), block.begin() + 111);
        CSecretKey key(nullptr);
        EXPECT_EQ(0x71u, generate(key, 48, type, &shortBlock));
        EXPECT_TRUE(value(key, CKA_VALUE).empty());
        CSecretKey none(nullptr);
        // A missing parameter gets the same code as a short one.
        EXPECT_EQ(0x71u, generate(none, 48, type));
    }
}

TEST(SecretKeyOneCall, EncryptDataPadsAndMatchesTripleDesCbc)
{
    const Bytes k = pattern(24, 11);
    CDESKey key(nullptr);
    ASSERT_EQ(0u, initKey(key, k));
    Bytes data = pattern(12, 12);
    // Encryption works in place, so the buffer has room for the 12 data bytes and the 4 bytes of
    // padding.
    Bytes buffer(16);
    std::copy(data.begin(), data.end(), buffer.begin());
    unsigned int length = 12;
    // With the last argument 0 more data is to follow, and 12 bytes are not a whole number of
    // 8-byte blocks. The next call is the final one, but its 15-byte buffer cannot hold the padded
    // 16, and length then reports the need. Both must leave the buffer and the chaining state
    // alone, because the successful call reuses them.
    EXPECT_EQ(0x80090004u, key.encryptData(nullptr, buffer.data(), &length, 16, 0));
    length = 12;
    EXPECT_EQ(0x80090004u, key.encryptData(nullptr, buffer.data(), &length, 15, 1));
    EXPECT_EQ(16u, length);

    std::unique_ptr<CHash> hash(CHash::createHash(0x8004));
    // The refused call changed length to 16, so it is set back to the size of the data.
    length = 12;
    ASSERT_EQ(0u, key.encryptData(hash.get(), buffer.data(), &length, 16, 1));
    ASSERT_EQ(16u, length);
    // Padding 12 bytes to 16 adds four bytes of value 4. The hash, checked further down, must
    // cover the 12 plain bytes without this padding.
    Bytes padded = concat(data, Bytes(4, 0x04));
    EXPECT_EQ(openssl("DES-EDE3-CBC", k, Bytes(8, 0), padded, true), buffer);
    unsigned char sha1[20];
    unsigned int sha1Length = sizeof(sha1);
    ASSERT_EQ(0u, hash->digestFinal(nullptr, 0, sha1, &sha1Length));
    EXPECT_EQ(digest("SHA1", data), Bytes(sha1, sha1 + sha1Length));

    // The same key object decrypts without setting an initial value again, so the final encryption
    // must have put the chaining state back to its start. The padding is removed and length drops
    // from 16 to 12.
    length = 16;
    ASSERT_EQ(0u, key.decryptData(nullptr, buffer.data(), &length, 1));
    EXPECT_EQ(data, Bytes(buffer.begin(), buffer.begin() + length));
}

TEST(SecretKeyOneCall, BadPaddingEndsTheSequence)
{
    const Bytes k = pattern(24, 13);
    // Valid padding for 8-byte blocks ends in a byte from 1 to 8, so these two values lie just
    // outside the range on either side.
    for (unsigned char last : {0x00, 0x09})
    {
        CDESKey key(nullptr);
        ASSERT_EQ(0u, initKey(key, k));
        Bytes plain = pattern(16, 14);
        plain[15] = last;
        Bytes buffer = openssl("DES-EDE3-CBC", k, Bytes(8, 0), plain, true);
        unsigned int length = 16;
        EXPECT_EQ(0x80090005u, key.decryptData(nullptr, buffer.data(), &length, 1));
        // The next call starts a fresh sequence.
        Bytes good = openssl("DES-EDE3-CBC", k, Bytes(8, 0), pkcs5(pattern(5, 15), 8), true);
        // Five data bytes and three of padding make one block. If the failed call had left its
        // last ciphertext block as chaining state, this block would decrypt to other bytes.
        length = 8;
        ASSERT_EQ(0u, key.decryptData(nullptr, good.data(), &length, 1));
        EXPECT_EQ(pattern(5, 15), Bytes(good.begin(), good.begin() + length));
    }
}

TEST(SecretKeyOneCall, InitialValueArea)
{
    CDESKey key(nullptr);
    unsigned int length = 0;
    // A null buffer returns the size with success, while a buffer that is too small gives 234 and
    // still reports 8. setIV takes no length, so its caller must supply a full block.
    EXPECT_EQ(0u, key.getIV(nullptr, &length));
    EXPECT_EQ(8u, length);
    unsigned char small[4];
    length = sizeof(small);
    EXPECT_EQ(234u, key.getIV(small, &length));
    EXPECT_EQ(8u, length);
    const Bytes iv = pattern(8, 16);
    EXPECT_EQ(0u, key.setIV(iv.data()));
    unsigned char out[8];
    length = sizeof(out);
    ASSERT_EQ(0u, key.getIV(out, &length));
    EXPECT_EQ(iv, Bytes(out, out + 8));
}

TEST(SecretKey, AlgorithmIdentifiersOfTheKeyTypes)
{
    struct Case
    {
        unsigned long type;
        const char* oid;
    } cases[] = {{CKK_DES, "2B24030101"},
                 {CKK_DES2, "2B24030103"},
                 {CKK_DES3, "2B24030103"},
                 {CKK_AES, "6086480165030401"},
                 {CKK_RC4, ""}};
    for (const Case& c : cases)
    {
        CSecretKey key(nullptr);
        CTemplate t;
        // The template holds only the key type, since the identifier depends on the type and no
        // key value is needed. Two-key and three-key triple DES share one identifier, so it cannot
        // tell them apart.
        t.setInteger(CKA_KEY_TYPE, c.type);
        ASSERT_EQ(0u, key.initialize(t));
        CBuffer oid;
        key.getOID(oid);
        EXPECT_EQ(hex(c.oid), oid.GetVector());
    }
}

} // namespace
