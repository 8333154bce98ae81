/*
 * Checks how CKeyPair combines a private and a public half: which half serves an operation, how
 * size, status and components pass between them, and how a pair is matched by ID and cloned. Fake
 * halves serve where only the forwarding matters, real RSA halves where the components do.
 * Generated keys are rebuilt as libcrypto keys, so an independent implementation judges them. A
 * pair only refers to its halves: tests keep them on the stack or delete them separately from the
 * pair.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Objects/CKeyPair.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "TestHex.h"
#include "Toolbox/CAPDUResponse.h"
#include "objects/CFakePrivateKey.h"
#include "objects/CFakePublicKey.h"

namespace
{

using velkatest::Bytes;

Bytes bytesOf(const CBuffer& buffer)
{
    return Bytes(buffer.GetLPBYTE(), buffer.GetLPBYTE() + buffer.GetLength());
}

// The buffer takes an int length, hence the cast.
CBuffer bufferOf(const Bytes& bytes)
{
    return CBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

// Halves whose removal from the card answers a scripted status.
class RemovablePrivateKey : public CFakePrivateKey
{
public:
    // The status is fixed for the lifetime of the key, so repeated removals answer alike.
    explicit RemovablePrivateKey(unsigned int status) : m_status(status) {}
    unsigned int removeObject() override
    {
        // Counted before the status is returned, so a failing removal counts too.
        ++removals;
        return m_status;
    }
    int removals = 0;

private:
    unsigned int m_status;
};

// Same behaviour for the public half, with its own counter, so a test can tell which half was
// reached.
class RemovablePublicKey : public CFakePublicKey
{
public:
    explicit RemovablePublicKey(unsigned int status) : m_status(status) {}
    unsigned int removeObject() override
    {
        ++removals;
        return m_status;
    }
    int removals = 0;

private:
    unsigned int m_status;
};

// The RSA key libcrypto builds from a private key's components; null when
// the components do not form a key.
EVP_PKEY* opensslKey(CRSAPrivateKey& key)
{
    // Ties a libcrypto parameter name to the bytes that go under it.
    struct Component
    {
        const char* name;
        CBuffer value;
    } components[8];
    // The order must match the getter calls below, since the index alone joins name and value:
    // index 3 is FACTOR1 and receives prime P, index 7 is COEFFICIENT1 and receives the CRT
    // coefficient. A swap would give a key that fails the check.
    const char* names[8] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                            OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                            OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                            OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    for (int i = 0; i < 8; ++i)
        components[i].name = names[i];
    key.getModulus(components[0].value);
    key.getPublicExponent(components[1].value);
    key.getPrivateExponent(components[2].value);
    key.getPrimeP(components[3].value);
    key.getPrimeQ(components[4].value);
    key.getExponentP(components[5].value);
    key.getExponentQ(components[6].value);
    key.getCoefficient(components[7].value);

    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    std::vector<BIGNUM*> numbers;
    for (Component& c : components)
    {
        // Reads the bytes as a big-endian number, which is therefore the order the getters have to
        // deliver.
        BIGNUM* bn = BN_bin2bn(c.value.GetLPBYTE(), c.value.GetLength(), nullptr);
        numbers.push_back(bn);
        // The builder keeps only the pointer until OSSL_PARAM_BLD_to_param runs, so the numbers
        // are collected and freed at the very end.
        OSSL_PARAM_BLD_push_BN(builder, c.name, bn);
    }
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    // EVP_PKEY_KEYPAIR asks for the private and the public part together. On failure the result is
    // forced to null, which callers test for.
    if (EVP_PKEY_fromdata_init(context) != 1 ||
        EVP_PKEY_fromdata(context, &pkey, EVP_PKEY_KEYPAIR, params) != 1)
        pkey = nullptr;
    // The finished key has its own copy of the components, so everything used to build it can go.
    // The caller must release the key with EVP_PKEY_free.
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    for (BIGNUM* bn : numbers)
        BN_free(bn);
    return pkey;
}

// EVP_PKEY_check tests whether the RSA components fit together, which goes beyond their merely
// being loadable. A context that cannot be made counts as a rejection, and freeing a null context
// does nothing.
bool opensslAcceptsKey(EVP_PKEY* pkey)
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    bool ok = context != nullptr && EVP_PKEY_check(context) == 1;
    EVP_PKEY_CTX_free(context);
    return ok;
}

// One software-generated 2048-bit pair for the tests that need real keys.
class GeneratedPairTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, because generating 2048-bit keys is slow.
    // create supplies the halves and generateKeyPair fills them. The status is kept rather than
    // asserted here, so each test checks it before using the keys.
    static void SetUpTestSuite()
    {
        s_pair = CKeyPair::create(1, 2048);
        s_status = CKeyPair::generateKeyPair(dynamic_cast<CRSAPublicKey*>(s_pair->getPublicKey()),
                                             dynamic_cast<CRSAPrivateKey*>(s_pair->getPrivateKey()));
    }
    // The halves are reached through the pair, so they must be deleted before it.
    static void TearDownTestSuite()
    {
        delete s_pair->getPrivateKey();
        delete s_pair->getPublicKey();
        delete s_pair;
        s_pair = nullptr;
    }
    // Dereferences the cast directly, so it relies on the pair holding RSA halves.
    CRSAPrivateKey& privateKey() { return *dynamic_cast<CRSAPrivateKey*>(s_pair->getPrivateKey()); }
    CRSAPublicKey& publicKey() { return *dynamic_cast<CRSAPublicKey*>(s_pair->getPublicKey()); }

    static CKeyPair* s_pair;
    static unsigned int s_status;
};

CKeyPair* GeneratedPairTest::s_pair = nullptr;
// Starts as a failure, so a test cannot pass its status check unless generation has really run.
unsigned int GeneratedPairTest::s_status = 1;

TEST(KeyPair, WithoutHalvesItCanDoNothing)
{
    CKeyPair pair(nullptr);
    EXPECT_EQ(1u, pair.getKeyType());
    EXPECT_EQ(0u, pair.getSize());
    EXPECT_FALSE(pair.isToken());
    // The conditions are joined by "or", so a single capability answering true fails the line.
    EXPECT_FALSE(pair.canSign() || pair.canSignRecover() || pair.canDecrypt() || pair.canUnwrap());
    EXPECT_FALSE(pair.canEncrypt() || pair.canVerify() || pair.canVerifyRecover() || pair.canWrap());
    _MECHANISM_PARAM mechanism = {1, 0, nullptr};
    EXPECT_EQ(CKey::kBadType, pair.signInit(mechanism));
    EXPECT_EQ(CKey::kBadType, pair.verifyInit(mechanism));
    // With no half to remove there is no failure to report.
    EXPECT_EQ(0u, pair.removeObject());
    EXPECT_EQ(1u, pair.getMechanism().mechanism); // CKM_RSA_PKCS
}

TEST(KeyPair, SignsWithThePrivateHalfAndVerifiesWithThePublicHalf)
{
    CFakePrivateKey privateKey;
    CFakePublicKey publicKey;
    // 1024 bits give a signature of 128 bytes, the size of the buffer below.
    privateKey.setSize(1024);
    publicKey.setSize(1024);
    CKeyPair pair(nullptr, &privateKey, &publicKey);
    EXPECT_TRUE(pair.canSign());
    EXPECT_TRUE(pair.canVerify());

    _MECHANISM_PARAM mechanism = {1, 0, nullptr}; // CKM_RSA_PKCS
    unsigned char data[] = {1, 2, 3, 4};
    unsigned char signature[128];
    // Holds the buffer capacity on entry and the signature length afterwards; verification uses
    // the latter.
    unsigned int signatureLength = sizeof(signature);
    ASSERT_EQ(0u, pair.signInit(mechanism));
    ASSERT_EQ(0u, pair.signFinal(data, sizeof(data), signature, &signatureLength, 0));
    // Shows that the signing reached the private half exactly once; the matching check on the
    // public half follows the verification.
    EXPECT_EQ(1u, privateKey.signBlocks().size());

    ASSERT_EQ(0u, pair.verifyInit(mechanism));
    EXPECT_EQ(0u, pair.verifyFinal(data, sizeof(data), signature, signatureLength));
    EXPECT_EQ(1u, publicKey.verifyMechanisms().size());
}

TEST(KeyPair, SizeAndModuleReachBothHalves)
{
    CFakePrivateKey privateKey;
    CFakePublicKey publicKey;
    CKeyPair pair(nullptr, &privateKey, &publicKey);
    pair.setSize(2048);
    EXPECT_EQ(2048u, privateKey.getSize());
    EXPECT_EQ(2048u, publicKey.getSize());

    // With no private half and no size of its own, the pair has to answer with the size of the
    // public half.
    CKeyPair loose(nullptr, nullptr, &publicKey);
    publicKey.setSize(1024);
    EXPECT_EQ(1024u, loose.getSize()); // the pair's own size is 0
}

TEST(KeyPair, RemovalTriesBothHalvesAndReportsTheFirstFailure)
{
    struct Case
    {
        unsigned int privateStatus;
        unsigned int publicStatus;
        // When both halves fail, the private status wins: 6A82 and 6985 give 6A82. A lone public
        // failure is still reported, as in 0 and 6985 giving 6985.
        unsigned int expected;
    } cases[] = {{0, 0, 0}, {SW_6A82, 0, SW_6A82}, {0, SW_6985, SW_6985}, {SW_6A82, SW_6985, SW_6A82}};
    for (const Case& c : cases)
    {
        RemovablePrivateKey privateKey(c.privateStatus);
        RemovablePublicKey publicKey(c.publicStatus);
        CKeyPair pair(nullptr, &privateKey, &publicKey);
        EXPECT_EQ(c.expected, pair.removeObject()) << std::hex << c.privateStatus << "/" << c.publicStatus;
        // Holds in all four cases, so a failing private half does not stop the removal of the
        // public one.
        EXPECT_EQ(1, privateKey.removals);
        EXPECT_EQ(1, publicKey.removals);
    }
}

TEST(KeyPair, PublicHalfWithoutFileTakesThePrivateComponents)
{
    CRSAPrivateKey privateKey(nullptr);
    CRSAPublicKey publicKey(nullptr);
    privateKey.setModulus(bufferOf({0xC1, 0x02, 0x03, 0x05}));
    privateKey.setPublicExponent(bufferOf({0x01, 0x00, 0x01}));
    CKeyPair pair(nullptr, &privateKey, &publicKey);
    // An EFID of 0 means there is no public key file, which is the precondition for copying from
    // the private half.
    ASSERT_EQ(0u, publicKey.getEFID());

    EXPECT_EQ(0u, pair.readObject());
    CBuffer modulus(0);
    CBuffer exponent(0);
    publicKey.getModulus(modulus);
    publicKey.getPublicExponent(exponent);
    EXPECT_EQ(Bytes({0xC1, 0x02, 0x03, 0x05}), bytesOf(modulus));
    EXPECT_EQ(Bytes({0x01, 0x00, 0x01}), bytesOf(exponent));
    EXPECT_TRUE(pair.isRead());
}

TEST(KeyPair, PrivateHalfTakesTheComponentsOfAReadPublicFile)
{
    CRSAPrivateKey privateKey(nullptr);
    CRSAPublicKey publicKey(nullptr);
    // A nonzero EFID turns the direction round: now the public half is the source and the private
    // half, which has no modulus yet, receives the components.
    publicKey.setEFID(0x3301);
    CBuffer modulus = bufferOf({0xD5, 0x11});
    CBuffer exponent = bufferOf({0x03});
    publicKey.setModulus(modulus);
    publicKey.setPublicExponent(exponent);
    CKeyPair pair(nullptr, &privateKey, &publicKey);

    EXPECT_EQ(0u, pair.readObject());
    CBuffer copied(0);
    privateKey.getModulus(copied);
    EXPECT_EQ(Bytes({0xD5, 0x11}), bytesOf(copied));
    // The buffer is reused and its content replaced: the two modulus bytes give way to the single
    // exponent byte.
    privateKey.getPublicExponent(copied);
    EXPECT_EQ(Bytes({0x03}), bytesOf(copied));
}

TEST(KeyPair, CheckIdAdoptsAMissingPublicHalfAndRecognisesCertificates)
{
    CFakePrivateKey privateKey;
    privateKey.setID(bufferOf({0x01, 0x02}));
    privateKey.setRead(1);
    CKeyPair pair(nullptr, &privateKey, nullptr);
    CBuffer id = bufferOf({0x01, 0x02});
    CBuffer otherId = bufferOf({0x09});

    CFakePublicKey publicKey;
    short isCertificate = 0;
    // A different ID is refused before anything is adopted, so the pair still has no public half
    // afterwards.
    EXPECT_FALSE(pair.checkID(otherId, &publicKey, isCertificate));
    EXPECT_EQ(nullptr, pair.getPublicKey());
    // The ID matches and the public slot is free, so checkID also stores the pointer it was given.
    // The key must then live as long as the pair uses it.
    EXPECT_TRUE(pair.checkID(id, &publicKey, isCertificate));
    EXPECT_EQ(0, isCertificate);
    EXPECT_EQ(&publicKey, pair.getPublicKey());

    CCryptoObject certificate(nullptr);
    certificate.setObjectClass(CKO_CERTIFICATE);
    isCertificate = 0;
    // isCertificate is an input as well. With 0 on entry a certificate is refused even though its
    // ID matches; with 1, as in the next call, the same certificate is accepted.
    EXPECT_FALSE(pair.checkID(id, &certificate, isCertificate));
    EXPECT_EQ(0, isCertificate);
    isCertificate = 1;
    EXPECT_TRUE(pair.checkID(id, &certificate, isCertificate));
    EXPECT_EQ(1, isCertificate);

    // The read-only twin answers alike and adopts nothing.
    CKeyPair lonely(nullptr, &privateKey, nullptr);
    isCertificate = 0;
    // Same ID and key as in the adopting call above, yet the pair's public half stays null.
    EXPECT_TRUE(lonely.verifyObjectID(id, &publicKey, isCertificate));
    EXPECT_EQ(nullptr, lonely.getPublicKey());
}

TEST(KeyPair, ClonedPairHasItsOwnHalves)
{
    CRSAPrivateKey privateKey(nullptr);
    CRSAPublicKey publicKey(nullptr);
    privateKey.setModulus(bufferOf({0xC1, 0x03}));
    CKeyPair pair(nullptr, &privateKey, &publicKey);
    pair.setKeyType(2);

    // clone returns a base class pointer, so the cast also checks that the copy is really a key
    // pair. The smart pointer frees the pair only, and its halves are deleted at the end of the
    // test.
    std::unique_ptr<CKeyPair> copy(dynamic_cast<CKeyPair*>(pair.clone()));
    ASSERT_NE(nullptr, copy);
    ASSERT_NE(nullptr, copy->getPrivateKey());
    ASSERT_NE(nullptr, copy->getPublicKey());
    // Different addresses show a deep copy; the modulus comparison below shows that the content
    // came along.
    EXPECT_NE(static_cast<CPrivateKey*>(&privateKey), copy->getPrivateKey());
    EXPECT_NE(static_cast<CPublicKey*>(&publicKey), copy->getPublicKey());
    EXPECT_EQ(pair.getKeyType(), copy->getKeyType());
    CBuffer modulus(0);
    dynamic_cast<CRSAPrivateKey*>(copy->getPrivateKey())->getModulus(modulus);
    EXPECT_EQ(Bytes({0xC1, 0x03}), bytesOf(modulus));
    delete copy->getPrivateKey();
    delete copy->getPublicKey();
}

TEST(KeyPair, DecryptDataRefusesAnotherLengthBeforeTheHalfRuns)
{
    CFakePrivateKey privateKey;
    privateKey.setSize(1024);
    privateKey.setDecrypt(1);
    CKeyPair pair(nullptr, &privateKey, nullptr);
    unsigned char data[100] = {};
    unsigned int length = sizeof(data);
    // A 1024-bit key works on blocks of 128 bytes, so 100 bytes are refused. The counter checked
    // next proves that the private half was not even initialised.
    EXPECT_EQ(CKeyPair::kBadLength, pair.decryptData(nullptr, data, &length, 1));
    EXPECT_EQ(0, privateKey.decryptBlockInitCalls());
    length = 128;
    unsigned char block[128] = {};
    // The length of 128 now fits, so what stops the call is the last argument: 0 says that this is
    // not the final block.
    EXPECT_EQ(CKeyPair::kNotFinal, pair.decryptData(nullptr, block, &length, 0));
}

TEST_F(GeneratedPairTest, SoftwareGeneratedKeyPassesTheLibcryptoCheck)
{
    ASSERT_EQ(0u, s_status);
    CBuffer exponent(0);
    publicKey().getPublicExponent(exponent);
    // The bytes 01 00 01 are 65537, the exponent generation chose for a key that had none set.
    EXPECT_EQ(Bytes({0x01, 0x00, 0x01}), bytesOf(exponent));
    privateKey().getPublicExponent(exponent);
    EXPECT_EQ(Bytes({0x01, 0x00, 0x01}), bytesOf(exponent));
    CBuffer publicModulus(0);
    CBuffer privateModulus(0);
    publicKey().getModulus(publicModulus);
    privateKey().getModulus(privateModulus);
    // 2048 bits are exactly 256 bytes, so the modulus carries no leading zero byte, which would
    // make it 257.
    EXPECT_EQ(256, publicModulus.GetLength());
    EXPECT_EQ(bytesOf(publicModulus), bytesOf(privateModulus));

    EVP_PKEY* pkey = opensslKey(privateKey());
    ASSERT_NE(nullptr, pkey);
    EXPECT_TRUE(opensslAcceptsKey(pkey));
    EXPECT_EQ(2048, EVP_PKEY_get_bits(pkey));
    EVP_PKEY_free(pkey);
}

TEST_F(GeneratedPairTest, OneCallEncryptionAndDecryptionUseReversedByteOrder)
{
    ASSERT_EQ(0u, s_status);
    EVP_PKEY* pkey = opensslKey(privateKey());
    ASSERT_NE(nullptr, pkey);
    // The zero byte inside the message would expose code that treats the data as a zero-terminated
    // string or strips zeros.
    const Bytes message = {'s', 'e', 'c', 'r', 'e', 't', 0x00, 0x01};

    // encryptData: the result, reversed, is a PKCS#1 block libcrypto opens.
    Bytes data(256, 0);
    std::copy(message.begin(), message.end(), data.begin());
    unsigned int length = static_cast<unsigned int>(message.size());
    // length goes in as 8 and comes back as 256; the separate 256 is the capacity of the buffer.
    ASSERT_EQ(0u, s_pair->encryptData(nullptr, data.data(), &length, 256, 1));
    ASSERT_EQ(256u, length);
    Bytes ciphertext(data.rbegin(), data.rend());
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    // No padding is set, so libcrypto uses its RSA default, PKCS#1 v1.5.
    ASSERT_EQ(1, EVP_PKEY_decrypt_init(context));
    Bytes plain(256);
    size_t plainLength = plain.size();
    ASSERT_EQ(1, EVP_PKEY_decrypt(context, plain.data(), &plainLength, ciphertext.data(), ciphertext.size()));
    // plainLength went in as the capacity of 256 and now holds the true length, 8 for this
    // message.
    plain.resize(plainLength);
    EXPECT_EQ(message, plain);

    // decryptData: a libcrypto ciphertext given reversed opens to the message.
    ASSERT_EQ(1, EVP_PKEY_encrypt_init(context));
    Bytes encrypted(256);
    size_t encryptedLength = encrypted.size();
    ASSERT_EQ(1,
              EVP_PKEY_encrypt(context, encrypted.data(), &encryptedLength, message.data(), message.size()));
    // Only the ciphertext is reversed; the message itself comes back in its normal order.
    std::reverse(encrypted.begin(), encrypted.end());
    length = static_cast<unsigned int>(encryptedLength);
    ASSERT_EQ(0u, s_pair->decryptData(nullptr, encrypted.data(), &length, 1));
    // The message replaces the ciphertext at the start of the buffer, so only the first length
    // bytes count.
    EXPECT_EQ(message, Bytes(encrypted.begin(), encrypted.begin() + length));
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(pkey);
}

TEST(KeyPairGeneration, KeepsAnExponentTheKeyAlreadyHas)
{
    std::unique_ptr<CKeyPair> pair(CKeyPair::create(2, 512));
    CRSAPublicKey* publicKey = dynamic_cast<CRSAPublicKey*>(pair->getPublicKey());
    CRSAPrivateKey* privateKey = dynamic_cast<CRSAPrivateKey*>(pair->getPrivateKey());
    EXPECT_EQ(2u, pair->getKeySpec());
    EXPECT_EQ(512u, publicKey->getSize());
    CBuffer three = bufferOf({0x03});
    // Set before generation, so the key no longer comes without an exponent and 3 must survive
    // instead of 65537.
    publicKey->setPublicExponent(three);
    ASSERT_EQ(0u, CKeyPair::generateKeyPair(publicKey, privateKey));
    CBuffer exponent(0);
    privateKey->getPublicExponent(exponent);
    EXPECT_EQ(Bytes({0x03}), bytesOf(exponent));
    EVP_PKEY* pkey = opensslKey(*privateKey);
    ASSERT_NE(nullptr, pkey);
    // An exponent of 3 works only with primes whose predecessors are not divisible by 3, so the
    // check also shows that the primes were chosen to suit it.
    EXPECT_TRUE(opensslAcceptsKey(pkey));
    EVP_PKEY_free(pkey);
    // The smart pointer releases the pair alone, so its halves are deleted by hand.
    delete privateKey;
    delete publicKey;
}

} // namespace
