/*
 * Runs the RSA cipher and the signature class with message recovery against libcrypto, using the
 * same keys on both sides. Two key pairs are generated once and shared by the tests, which only
 * read them. Messages are encrypted or signed on one side and opened on the other, at the shortest
 * and longest lengths the padding allows. The remaining tests cover failures: missing keys or
 * padders, oversized input and blocks of the wrong kind.
 */
#include "RsaTestSupport.h"

#include <string>

#include "Toolbox/crypto/asym/KeyPair.h"
#include "Toolbox/crypto/exceptions/CKeyNotInitialized.h"
#include "Toolbox/crypto/pad/OaepPadder.h"
#include "Toolbox/crypto/pad/Pkcs1Padder.h"
#include "Toolbox/crypto/rsa/AsymCipher.h"
#include "Toolbox/crypto/rsa/DigitalSignature.h"
#include "Toolbox/crypto/rsa/RSACipher.h"
#include "Toolbox/crypto/rsa/RSAKeyPair.h"

using namespace Algos;
using namespace rsatest;

namespace
{

// Hash identifiers in the form OaepPadder takes; mdOf gives libcrypto's counterpart.
const int SHA1_ID = 0x8004;
const int SHA256_ID = 0x800C;
const int SHA384_ID = 0x800D;
const int SHA512_ID = 0x800E;

// Anything not listed falls through to SHA-512, so a new identifier needs its own case or it will
// be compared against the wrong digest.
const EVP_MD* mdOf(int id)
{
    switch (id)
    {
    case SHA1_ID:
        return EVP_sha1();
    case SHA256_ID:
        return EVP_sha256();
    case SHA384_ID:
        return EVP_sha384();
    default:
        return EVP_sha512();
    }
}

// One libcrypto key per modulus size, with the library's two halves.
struct KeySet
{
    // Must stay declared before pair: members are initialised in declaration order, and pair is
    // built from ossl.get().
    Pkey ossl;
    RSAKeyPair* pair;
    explicit KeySet(int bits)
        : ossl(generate(bits)), pair(new RSAKeyPair(privateOf(ossl.get()), publicOf(ossl.get())))
    {
    }
    // Frees the pair only; the pointers handed out by priv and pub are borrowed from it and end
    // with it.
    ~KeySet() { delete pair; }
    PrivateKey* priv() const { return pair->getPrivateKey(); }
    PublicKey* pub() const { return pair->getPublicKey(); }
};

// Keeps the keys for the whole suite, since generating RSA keys for each test would be slow. Tests
// must leave them unchanged because the others use them too.
class RsaCipherTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        k2048 = new KeySet(2048);
        k1032 = new KeySet(1032); // 129 bytes: not a multiple of 32
    }
    static void TearDownTestSuite()
    {
        delete k2048;
        delete k1032;
    }
    static KeySet* k2048;
    static KeySet* k1032;
};

KeySet* RsaCipherTest::k2048 = nullptr;
KeySet* RsaCipherTest::k1032 = nullptr;

TEST_F(RsaCipherTest, Pkcs1InteropBothWays)
{
    for (KeySet* ks : {k2048, k1032})
    {
        // getSize counts bits, so k is the modulus length in bytes: 256 and 129.
        const long k = ks->pub()->getSize() / 8;
        const Mode pkcs1 = {RSA_PKCS1_PADDING, nullptr, nullptr, {}};
        // k - 11 is the longest message, as the header, separator and eight fill bytes take 11:
        // 245 bytes for the large key and 118 for the small one.
        for (size_t len : {(size_t)0, (size_t)1, (size_t)32, (size_t)(k - 11)})
        {
            const Bytes msg = randomBytes(len);
            Pkcs1Padder type2(2);
            std::unique_ptr<RSACipher> enc(AsymCipher::getInstance(ks->pub(), &type2));
            const ByteArray ct = enc->encrypt(arr(msg));
            bool ok = false;
            EXPECT_EQ(msg, opensslDecrypt(ks->ossl.get(), pkcs1, vec(ct), &ok)) << len;
            EXPECT_TRUE(ok);

            // Without a padder the cipher uses block type 2 as well.
            std::unique_ptr<RSACipher> dec(AsymCipher::getInstance(ks->priv()));
            const Bytes theirs = opensslEncrypt(ks->ossl.get(), pkcs1, msg);
            EXPECT_EQ(msg, vec(dec->decrypt(arr(theirs))));
            EXPECT_EQ(msg, vec(dec->decrypt(enc->encrypt(arr(msg)))));
        }
        Pkcs1Padder type2(2);
        // Built directly with no private half, which is enough for encryption.
        RSACipher enc(nullptr, ks->pub(), &type2);
        ByteArray out(64, 32);
        // k - 10 is one byte over the limit, so no room remains for eight fill bytes.
        EXPECT_THROW(enc.encrypt(arr(randomBytes(k - 10)), out), Padder::CInvalidDataSize);
    }
}

// One combination of message hash, mask hash and label. An empty label is passed to the padder as
// a null pointer with length 0.
struct OaepCase
{
    int hash;
    int mgf;
    std::string label;
};

// Mixed pairs of hashes are included because the hash used for the label and the one in the mask
// function are set separately, and confusing them would go unnoticed when they are equal.
TEST_F(RsaCipherTest, OaepInteropBothWays)
{
    const OaepCase cases[] = {
        {SHA1_ID, SHA1_ID, ""},          {SHA256_ID, SHA256_ID, ""},
        {SHA384_ID, SHA384_ID, "label"}, {SHA512_ID, SHA512_ID, ""},
        {SHA256_ID, SHA1_ID, ""},        {SHA1_ID, SHA256_ID, "x"},
        {SHA384_ID, SHA512_ID, ""},      {SHA512_ID, SHA256_ID, "a longer label"},
    };
    for (KeySet* ks : {k2048, k1032})
    {
        const long k = ks->pub()->getSize() / 8;
        for (const OaepCase& c : cases)
        {
            const long hLen = EVP_MD_get_size(mdOf(c.hash));
            // Skips keys too small for the hash: with SHA-512 the overhead is 2 * 64 + 2 = 130
            // bytes, more than the 129 of the small key.
            if (k <= 2 * hLen + 2)
                continue;
            const Bytes label(c.label.begin(), c.label.end());
            const Mode mode = {RSA_PKCS1_OAEP_PADDING, mdOf(c.hash), mdOf(c.mgf), label};
            OaepPadder padder(c.hash, c.mgf, label.empty() ? nullptr : label.data(), (int)label.size());
            std::unique_ptr<RSACipher> enc(AsymCipher::getInstance(ks->pub(), &padder));
            std::unique_ptr<RSACipher> dec(AsymCipher::getInstance(ks->priv(), &padder));
            // The last length fills the block completely, for example 256 - 64 - 2 = 190 with
            // SHA-256 and the 2048-bit key.
            for (long len : {0L, 1L, k - 2 * hLen - 2})
            {
                const Bytes msg = randomBytes((size_t)len);
                const std::string what = std::to_string(k) + " " + std::to_string(c.hash) + "/" +
                                         std::to_string(c.mgf) + " len " + std::to_string(len);
                bool ok = false;
                EXPECT_EQ(msg, opensslDecrypt(ks->ossl.get(), mode, vec(enc->encrypt(arr(msg))), &ok))
                    << what;
                EXPECT_TRUE(ok) << what;
                EXPECT_EQ(msg, vec(dec->decrypt(arr(opensslEncrypt(ks->ossl.get(), mode, msg))))) << what;
            }
            ByteArray out(64, 32);
            // One byte more than fits, so the padder must throw before anything is encrypted.
            EXPECT_THROW(enc->encrypt(arr(randomBytes(k - 2 * hLen - 1)), out), Padder::CInvalidDataSize);
        }
    }
}

// A block that doesn't decode gives length 0 and an empty array without an exception, whichever
// part is wrong. Callers must check the length, though an empty message looks the same.
TEST_F(RsaCipherTest, OaepFailuresGiveAnEmptyResult)
{
    const Bytes label = {'a', 'b'};
    OaepPadder right(SHA256_ID, SHA256_ID, label.data(), 2);
    OaepPadder wrongLabel(SHA256_ID, SHA256_ID, nullptr, 0);
    OaepPadder wrongMgf(SHA256_ID, SHA1_ID, label.data(), 2);
    std::unique_ptr<RSACipher> enc(AsymCipher::getInstance(k2048->pub(), &right));
    const ByteArray ct = enc->encrypt(arr(randomBytes(10)));
    // Each padder differs from the encrypting one in a single setting, so each mismatch is tested
    // alone.
    for (OaepPadder* p : {&wrongLabel, &wrongMgf})
    {
        std::unique_ptr<RSACipher> dec(AsymCipher::getInstance(k2048->priv(), p));
        ByteArray out(64, 32);
        EXPECT_EQ(0, dec->decrypt(ct, out));
        EXPECT_EQ(0, out.getLength());
    }
    // A PKCS#1 v1.5 block is no OAEP block.
    Pkcs1Padder type2(2);
    std::unique_ptr<RSACipher> pkcsEnc(AsymCipher::getInstance(k2048->pub(), &type2));
    std::unique_ptr<RSACipher> dec(AsymCipher::getInstance(k2048->priv(), &right));
    ByteArray out(64, 32);
    EXPECT_EQ(0, dec->decrypt(pkcsEnc->encrypt(arr(randomBytes(10))), out));
}

TEST_F(RsaCipherTest, FactoryAndMissingKeys)
{
    EXPECT_EQ(nullptr, AsymCipher::getInstance(0L));
    // The casts select the overload; a bare nullptr would match more than one pointer type and not
    // compile.
    EXPECT_EQ(nullptr, AsymCipher::getInstance(static_cast<PublicKey*>(nullptr)));
    EXPECT_EQ(nullptr, AsymCipher::getInstance(static_cast<KeyPair*>(nullptr)));
    std::unique_ptr<RSACipher> both(AsymCipher::getInstance(k2048->pair));
    ASSERT_NE(nullptr, both);
    const Bytes msg = randomBytes(16);
    EXPECT_EQ(msg, vec(both->decrypt(both->encrypt(arr(msg)))));

    RSAKeyPair publicOnly(static_cast<PrivateKey*>(nullptr), publicOf(k2048->ossl.get()));
    // A pair that lacks one half is refused as soon as the cipher is requested. With a single key,
    // as below, the error only comes when the missing half is needed.
    EXPECT_THROW(AsymCipher::getInstance(&publicOnly), CKeyNotInitialized);

    std::unique_ptr<RSACipher> privOnly(AsymCipher::getInstance(k2048->priv()));
    std::unique_ptr<RSACipher> pubOnly(AsymCipher::getInstance(k2048->pub()));
    ByteArray out(64, 32);
    EXPECT_THROW(privOnly->encrypt(arr(msg), out), CKeyNotInitialized);
    EXPECT_THROW(pubOnly->decrypt(arr(msg), out), CKeyNotInitialized);
}

// PKCS#1 v1.5 signature of raw data in libcrypto (block type 1, no DigestInfo).
Bytes opensslSign(EVP_PKEY* key, const Bytes& data)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    EXPECT_EQ(1, EVP_PKEY_sign_init(ctx));
    EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING));
    Bytes sig(EVP_PKEY_get_size(key));
    size_t len = sig.size();
    EXPECT_EQ(1, EVP_PKEY_sign(ctx, sig.data(), &len, data.data(), data.size()));
    sig.resize(len);
    EVP_PKEY_CTX_free(ctx);
    return sig;
}

// sig may not be longer than the modulus, since the number of zeros to add is an unsigned
// difference. A 255-byte signature for the 2048-bit key gets one zero in front.
bool opensslVerify(EVP_PKEY* key, const Bytes& data, const ByteArray& sig)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    // The library's signature is minimal big-endian: libcrypto wants k bytes.
    Bytes full((size_t)EVP_PKEY_get_size(key) - (size_t)sig.getLength(), 0);
    full.insert(full.end(), sig.getData(), sig.getData() + sig.getLength());
    const bool ok = EVP_PKEY_verify_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_verify(ctx, full.data(), full.size(), data.data(), data.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// Signs with the library and checks with libcrypto, then the other way round. 245 is the longest
// data a 256-byte block holds after 11 bytes of overhead.
TEST_F(RsaCipherTest, SignatureWithRecoveryInterop)
{
    DigitalSignature ds(*k2048->pair, DigitalSignature::PKCS1_TYPE1);
    for (size_t len : {(size_t)1, (size_t)35, (size_t)51, (size_t)245})
    {
        const Bytes data = randomBytes(len);
        ByteArray sig(64, 32);
        ds.signRecover(arr(data), sig);
        EXPECT_TRUE(opensslVerify(k2048->ossl.get(), data, sig)) << len;
        ByteArray recovered(64, 32);
        EXPECT_EQ((long)len, ds.recover(sig, recovered));
        EXPECT_EQ(data, vec(recovered));
        EXPECT_TRUE(ds.verifyRecover(arr(data), sig));
        Bytes other = data;
        other[0] ^= 1;
        // Data that differ in content or length give false; the exceptions are kept for blocks
        // that can't be unpadded.
        EXPECT_FALSE(ds.verifyRecover(arr(other), sig));
        other.push_back(0);
        EXPECT_FALSE(ds.verifyRecover(arr(other), sig));

        // libcrypto's signature is a full 256 bytes, so the library must take that form as well as
        // its own minimal one.
        const Bytes theirs = opensslSign(k2048->ossl.get(), data);
        EXPECT_TRUE(ds.verifyRecover(arr(data), arr(theirs)));
    }
}

// Recovery must insist on block type 1. If it took type 2 as well, the result of a private
// operation on an encryption block would pass as a signature.
TEST_F(RsaCipherTest, EncryptionBlockIsNoSignature)
{
    // A well-formed type-2 block put through the private operation.
    const Bytes data = randomBytes(20);
    Pkcs1Padder type2(2);
    ByteArray block(64, 32);
    ASSERT_EQ(256, type2.insert(arr(data), block, 256));
    ByteArray forged(64, 32);
    // The key applies the bare RSA operation to the block and adds no padding, so the type 2 block
    // survives as it is.
    k2048->priv()->sign(block, forged);

    DigitalSignature ds(*k2048->pair, DigitalSignature::PKCS1_TYPE1);
    ByteArray out(64, 32);
    EXPECT_THROW(ds.recover(forged, out), Padder::CInvalidDataValue);
    // verifyRecover throws here as well, so a false result can't be the only failure its callers
    // handle.
    EXPECT_THROW(ds.verifyRecover(arr(data), forged), Padder::CInvalidDataValue);

    // Decryption still takes such a block.
    ByteArray encrypted(64, 32);
    // recover on the public key is the bare public operation, which applied to a padded block is
    // the same as encrypting it.
    k2048->pub()->recover(block, encrypted);
    std::unique_ptr<RSACipher> dec(AsymCipher::getInstance(k2048->priv()));
    EXPECT_EQ(data, vec(dec->decrypt(encrypted)));
}

TEST_F(RsaCipherTest, SignatureErrors)
{
    RSAKeyPair publicOnly(static_cast<PrivateKey*>(nullptr), publicOf(k2048->ossl.get()));
    // Both the private key and the padder are missing, and the key is what gets reported, so it is
    // checked first.
    DigitalSignature noPadder(publicOnly, static_cast<Padder*>(nullptr));
    ByteArray out(64, 32);
    EXPECT_THROW(noPadder.signRecover(arr(Bytes{1}), out), CKeyNotInitialized);

    DigitalSignature noPadderFull(*k2048->pair, static_cast<Padder*>(nullptr));
    EXPECT_THROW(noPadderFull.signRecover(arr(Bytes{1}), out), DigitalSignature::CUninitializedPadder);
    EXPECT_THROW(noPadderFull.recover(arr(Bytes{1}), out), DigitalSignature::CUninitializedPadder);

    // Naming a hash by its OID makes getHash return an object, but signRecover still works on the
    // data itself: 246 bytes are refused as one over the limit of 245.
    DigitalSignature ds(*k2048->pair, DigitalSignature::PKCS1_TYPE1, "2.16.840.1.101.3.4.2.1");
    EXPECT_NE(nullptr, ds.getHash());
    EXPECT_THROW(ds.signRecover(arr(randomBytes(246)), out), Padder::CInvalidDataSize);
    // One byte longer than the modulus, so the error comes from the key's size check and not from
    // the padding.
    const Bytes tooLong(257, 0x01);
    EXPECT_THROW(ds.recover(arr(tooLong), out), Key::CInvalidDataSize);
}

} // namespace
