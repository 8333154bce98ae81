/*
 * Tests CRSAPrivateKey as a staged key object: an init call picks the mechanism, update calls
 * collect data, and a final call delivers the signature or plaintext. A spy subclass replaces the
 * block hooks and records what reaches them, which shows how much is prepared before the card is
 * asked. A plain CRSAPrivateKey does the work in software, and its results are checked with
 * libcrypto through CRsaTestKey. Further tests cover attribute and PKCS#8 import, access to
 * private components, cloning, and separate operation states on one key object.
 */
#include "CRsaTestKey.h"
#include "RsaTestParams.h"

#include <gtest/gtest.h>

#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Cryptoki/CryptokiTypes.h"
#include "TestHex.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/Win32Status.h"
#include "objects/CFakeCardModule.h"

namespace
{
// 2048 bits in bytes; it has to follow the size of the key that CRsaTestKey makes.
const unsigned int kBlock = 256;

Bytes hex(const char* text)
{
    return velkatest::fromHex(text);
}

using namespace rsaparams;

Bytes bytes(const CBuffer& b)
{
    return Bytes(b.GetLPBYTE(), b.GetLPBYTE() + b.GetLength());
}

// Key whose hooks record what the staged operations hand them; unless told
// otherwise the "card" answers the raw RSA operation of the test key on the block.
class CSpyRSAPrivateKey : public CRSAPrivateKey
{
public:
    explicit CSpyRSAPrivateKey(ICardModuleBase* module) : CRSAPrivateKey(module) {}

    unsigned int _signBlockInit(const _MECHANISM_PARAM& m) override
    {
        initType = m.mechanism;
        // Keeps the pointer and not the bytes, so a test can check that the caller's own parameter
        // arrives. It may be followed only while that buffer lives.
        initParam = m.pParameter;
        initParamLength = m.ulParameterLen;
        return 0;
    }
    unsigned int _signBlock(unsigned char* in, unsigned int n, unsigned char** out,
                            unsigned int* outLen) override
    {
        ++blockCalls;
        // Recorded first, because the default answer is calculated from this copy.
        block.assign(in, in + n);
        // The raw RSA operation needs a full block, so zeros fill the front: a 51-byte DigestInfo
        // gets 205 of them. No PKCS#1 padding is added, so for those mechanisms the tests look at
        // the block and not at the signature. n must not exceed kBlock.
        Bytes answer =
            scripted.empty() ? CRsaTestKey::signRaw(Bytes(kBlock - n, 0) + block, RSA_NO_PADDING) : scripted;
        // As a card module does, no more than the caller's buffer holds.
        const size_t given = std::min<size_t>(answer.size(), *outLen);
        // Despite its type, out is the address of the output bytes themselves, hence the cast.
        memcpy(reinterpret_cast<unsigned char*>(out), answer.data(), given);
        *outLen = static_cast<unsigned int>(given);
        // Returned after the output has been written, so a failing hook still leaves bytes in the
        // buffer, and the caller must go by the status.
        return status;
    }
    unsigned int _signBlockFinal() override
    {
        ++finalCalls;
        return 0;
    }
    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& m) override
    {
        initType = m.mechanism;
        initParam = m.pParameter;
        initParamLength = m.ulParameterLen;
        return 0;
    }
    unsigned int _decryptBlock(unsigned char* in, unsigned int n, unsigned char** out,
                               unsigned int* outLen) override
    {
        ++blockCalls;
        block.assign(in, in + n);
        // A null output is a length query and gets only the length. Otherwise the input comes back
        // unchanged, so the hook does no real decryption.
        if (out != nullptr)
            memcpy(reinterpret_cast<unsigned char*>(out), in, n);
        *outLen = n;
        return status;
    }
    unsigned int _decryptBlockFinal() override
    {
        ++finalCalls;
        return 0;
    }

    unsigned int initType = 0;
    const unsigned char* initParam = nullptr;
    unsigned int initParamLength = 0;
    Bytes block;
    // When not empty, it replaces the RSA result in _signBlock, which lets a test choose the
    // length of the card's answer.
    Bytes scripted;
    // Returned by both block hooks; the init and final hooks report success regardless.
    unsigned int status = 0;
    int blockCalls = 0;
    // Counts the final hooks of signing and decryption together.
    int finalCalls = 0;
};

class RSAPrivateKeyTest : public ::testing::Test
{
protected:
    // Without this the fake module reports no PSS support and signInit refuses the PSS mechanisms,
    // as MechanismAndParameterChecks shows.
    void SetUp() override { module.setRSAPSSSupported(true); }

    // One-part signature; the status of signFinal in *status.
    Bytes sign(CRSAPrivateKey& key, _MECHANISM_PARAM m, const Bytes& data, unsigned int* status = nullptr)
    {
        // signFinal runs only if the init succeeded, so *status holds the first error of the two.
        // Without a status pointer a failure is reported here, and in both cases a failed call
        // gives an empty signature.
        unsigned int rc = key.signInit(m);
        Bytes sig(kBlock);
        unsigned int len = kBlock;
        if (rc == 0)
            rc = key.signFinal(const_cast<unsigned char*>(data.data()),
                               static_cast<unsigned int>(data.size()), sig.data(), &len, 0);
        if (status != nullptr)
            *status = rc;
        else
            EXPECT_EQ(rc, 0u);
        sig.resize(rc == 0 ? len : 0);
        return sig;
    }

    CFakeCardModule module;
};

// The hashes written out in kHashCases belong to exactly this input, so it cannot be changed on
// its own.
const Bytes kAbc = textBytes("abc");

struct HashCase
{
    unsigned int mechanism;
    // Hex of the DigestInfo header; expectedBlock puts the hash right behind it.
    const char* prefix;
    const char* md;        // libcrypto name, or empty when the hash is given
    const char* hashOfAbc; // for the hashes libcrypto lacks
};

// The software test picks the SHA-256 row by its index 3, so the order of the rows matters.
const HashCase kHashCases[] = {
    {CKM_MD2_RSA_PKCS, "3020300c06082a864886f70d020205000410", "", "da853b0d3f88d99b30283a69e6ded6bb"},
    {CKM_MD5_RSA_PKCS, "3020300c06082a864886f70d020505000410", "MD5", ""},
    {CKM_SHA1_RSA_PKCS, "3021300906052b0e03021a05000414", "SHA1", ""},
    {CKM_SHA256_RSA_PKCS, "3031300d060960864801650304020105000420", "SHA256", ""},
    {CKM_SHA384_RSA_PKCS, "3041300d060960864801650304020205000430", "SHA384", ""},
    {CKM_SHA512_RSA_PKCS, "3051300d060960864801650304020305000440", "SHA512", ""},
    {CKM_RIPEMD128_RSA_PKCS, "301d300906052b2403020205000410", "", "c14a12199c66e4ba84636b0f69144c77"},
    {CKM_RIPEMD160_RSA_PKCS, "3021300906052b2403020105000414", "RIPEMD160", ""},
};

// Builds the block the key should pass to the hook, the header followed by the hash. For rows
// without a libcrypto name data is ignored, so their result is right only for kAbc.
Bytes expectedBlock(const HashCase& c, const Bytes& data)
{
    Bytes hash = *c.md ? CRsaTestKey::digest(c.md, data) : hex(c.hashOfAbc);
    return hex(c.prefix) + hash;
}

TEST_F(RSAPrivateKeyTest, HookReceivesDigestInfoForHashAndSign)
{
    for (const HashCase& c : kHashCases)
    {
        CSpyRSAPrivateKey key(&module);
        ASSERT_EQ(CRsaTestKey::load(key), 0u);
        Bytes sig = sign(key, mech(c.mechanism), kAbc);
        // The key has done the hashing already, so the card is asked for plain CKM_RSA_PKCS
        // whatever hash the caller chose. The block is the bare DigestInfo, and the padding is
        // left to the card.
        EXPECT_EQ(key.initType, CKM_RSA_PKCS) << std::hex << c.mechanism;
        EXPECT_EQ(key.block, expectedBlock(c, kAbc)) << std::hex << c.mechanism;
        EXPECT_EQ(key.finalCalls, 1);
        // In several parts the block is the same.
        ASSERT_EQ(key.signInit(mech(c.mechanism)), 0u);
        // The three bytes of "abc" go in one at a time, two through updates and the last through
        // signFinal, so the digest has to be carried from call to call.
        EXPECT_EQ(key.signUpdate(const_cast<unsigned char*>(kAbc.data()), 1), 0u);
        EXPECT_EQ(key.signUpdate(const_cast<unsigned char*>(kAbc.data()) + 1, 1), 0u);
        Bytes out(kBlock);
        unsigned int len = kBlock;
        ASSERT_EQ(key.signFinal(const_cast<unsigned char*>(kAbc.data()) + 2, 1, out.data(), &len, 0), 0u);
        EXPECT_EQ(key.block, expectedBlock(c, kAbc));
    }
}

TEST_F(RSAPrivateKeyTest, HookReceivesRawDataAndTheMechanism)
{
    for (unsigned int type : {CKM_RSA_PKCS, CKM_RSA_X_509})
    {
        CSpyRSAPrivateKey key(&module);
        ASSERT_EQ(CRsaTestKey::load(key), 0u);
        Bytes data = textBytes("data as given");
        sign(key, mech(type), data);
        EXPECT_EQ(key.initType, type);
        // Neither mechanism hashes or pads before the hook, so the two differ for the card only in
        // the mechanism given to the init hook.
        EXPECT_EQ(key.block, data);
    }
}

TEST_F(RSAPrivateKeyTest, HookReceivesTheWholePssEncodedMessage)
{
    struct
    {
        unsigned int mechanism;
        uint64_t hash;
        uint64_t mgf;
        const char* md;
        int hashLength;
    } cases[] = {
        {CKM_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, "SHA256", 32},
        {CKM_RSA_PKCS_PSS, CKM_SHA512, CKG_MGF1_SHA512, "SHA512", 64},
        {CKM_SHA256_RSA_PKCS_PSS, CKM_SHA_1, CKG_MGF1_SHA256, "SHA256", 32}, // hash field not read
        {CKM_SHA384_RSA_PKCS_PSS, CKM_SHA384, CKG_MGF1_SHA384, "SHA384", 48},
        {CKM_SHA512_RSA_PKCS_PSS, CKM_SHA512, CKG_MGF1_SHA512, "SHA512", 64},
    };
    for (const auto& c : cases)
    {
        CSpyRSAPrivateKey key(&module);
        ASSERT_EQ(CRsaTestKey::load(key), 0u);
        Bytes param = pssParam(c.hash, c.mgf, 20);
        Bytes hash = CRsaTestKey::digest(c.md, kAbc);
        // For PSS mechanisms the data to sign is the finished hash, also for those with a hash in
        // their name.
        Bytes sig = sign(key, mech(c.mechanism, &param), hash);
        // The variants with a built-in hash are reduced to the general PSS mechanism before they
        // reach the card, together with the caller's unchanged parameter.
        EXPECT_EQ(key.initType, CKM_RSA_PKCS_PSS);
        EXPECT_EQ(key.initParam, param.data());
        EXPECT_EQ(key.initParamLength, 24u);
        // The PSS encoding is complete at this point and as long as the modulus, so the card needs
        // only the raw RSA operation.
        ASSERT_EQ(key.block.size(), kBlock);
        // The raw operation on that block is a PSS signature libcrypto accepts.
        std::string mgf = c.mgf == CKG_MGF1_SHA256   ? "SHA256"
                          : c.mgf == CKG_MGF1_SHA384 ? "SHA384"
                                                     : "SHA512";
        EXPECT_TRUE(CRsaTestKey::verifyPss(hash, sig, c.md, mgf, 20)) << std::hex << c.mechanism;
    }
}

TEST_F(RSAPrivateKeyTest, SoftwareSignaturesVerifyInLibcrypto)
{
    CRSAPrivateKey key(&module);
    ASSERT_EQ(CRsaTestKey::load(key), 0u);
    Bytes data = textBytes("the message to be signed");

    for (const HashCase& c : kHashCases)
    {
        Bytes sig = sign(key, mech(c.mechanism), kAbc);
        ASSERT_EQ(sig.size(), kBlock);
        // Rows without a libcrypto name cannot be verified this way; for them the recovered block
        // below is the whole proof.
        if (*c.md)
        {
            EXPECT_TRUE(CRsaTestKey::verify(kAbc, sig, c.md)) << std::hex << c.mechanism;
        }
        EXPECT_EQ(CRsaTestKey::recover(sig, RSA_PKCS1_PADDING), expectedBlock(c, kAbc))
            << std::hex << c.mechanism;
    }

    // CKM_RSA_PKCS adds padding but no hash or header, so a caller who supplies the SHA-256
    // DigestInfo gets an ordinary SHA-256 signature.
    Bytes digestInfo = expectedBlock(kHashCases[3], data);
    Bytes pkcs = sign(key, mech(CKM_RSA_PKCS), digestInfo);
    EXPECT_TRUE(CRsaTestKey::verify(data, pkcs, "SHA256"));

    Bytes raw = sign(key, mech(CKM_RSA_X_509), data);
    // The message has 24 bytes, so the raw mechanism must have put 232 zero bytes in front of it.
    EXPECT_EQ(CRsaTestKey::recover(raw, RSA_NO_PADDING), Bytes(kBlock - data.size(), 0) + data);

    for (unsigned int type : {CKM_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS_PSS})
    {
        Bytes param = pssParam(CKM_SHA256, CKG_MGF1_SHA256, 32);
        Bytes hash = CRsaTestKey::digest("SHA256", data);
        Bytes pss = sign(key, mech(type, &param), hash);
        EXPECT_TRUE(CRsaTestKey::verifyPss(hash, pss, "SHA256", "SHA256", 32));
        Bytes again = sign(key, mech(type, &param), hash);
        EXPECT_NE(pss, again); // random salt
    }
    // The hash field is 0 because a mechanism with a built-in hash does not read it. The salt
    // length 0 is a real value and means no salt.
    Bytes param384 = pssParam(0, CKG_MGF1_SHA384, 0);
    Bytes hash384 = CRsaTestKey::digest("SHA384", data);
    EXPECT_TRUE(CRsaTestKey::verifyPss(hash384, sign(key, mech(CKM_SHA384_RSA_PKCS_PSS, &param384), hash384),
                                       "SHA384", "SHA384", 0));
    // 0xFFFFFFFF is read as -1, a salt as long as the hash, here 64 bytes. This is the same
    // meaning as RSA_PSS_SALTLEN_DIGEST on the checking side.
    Bytes param512 = pssParam(0, CKG_MGF1_SHA512, 0xFFFFFFFF);
    Bytes hash512 = CRsaTestKey::digest("SHA512", data);
    EXPECT_TRUE(CRsaTestKey::verifyPss(hash512, sign(key, mech(CKM_SHA512_RSA_PKCS_PSS, &param512), hash512),
                                       "SHA512", "SHA512", RSA_PSS_SALTLEN_DIGEST));
}

TEST_F(RSAPrivateKeyTest, SignatureLengthRules)
{
    CSpyRSAPrivateKey key(&module);
    ASSERT_EQ(CRsaTestKey::load(key), 0u);
    EXPECT_EQ(key.getBlockLength(), 256u);
    EXPECT_EQ(key.getLength(), 2048u);
    ASSERT_EQ(key.signInit(mech(CKM_RSA_PKCS)), 0u);
    unsigned char data[] = {1, 2, 3};
    unsigned int len = 0;
    // A null output asks for the length and leaves the operation running, which is why the next
    // signFinal needs no new signInit.
    EXPECT_EQ(key.signFinal(data, 3, nullptr, &len, 0), 0u);
    EXPECT_EQ(len, 256u);
    Bytes sig(256);
    len = 255;
    // One byte too few: the needed length is reported, and the call ends before the hook runs, so
    // the card has not been used, as blockCalls shows.
    EXPECT_EQ(key.signFinal(data, 3, sig.data(), &len, 0), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(len, 256u);
    EXPECT_EQ(key.blockCalls, 0);

    // The card's answer: up to eight dropped leading zero bytes come back
    // right-aligned; a longer answer, or a shorter one, is no signature.
    const struct
    {
        unsigned int length;
        bool accepted;
    } answers[] = {{256, true}, {255, true},  {248, true}, {247, false},
                   {3, false},  {257, false}, {300, false}};
    // The spy cuts its answer to the room it is offered. The 257-byte answer can be told from a
    // valid one only if the key offers the hook more than 256 bytes and then checks the length it
    // gets back.
    for (const auto& answer : answers)
    {
        SCOPED_TRACE(answer.length);
        key.scripted = Bytes(answer.length, 0xAB);
        ASSERT_EQ(key.signInit(mech(CKM_RSA_PKCS)), 0u);
        // The 0x55 filling makes sure that the zeros found later were written by signFinal and
        // were not there before.
        sig.assign(256, 0x55);
        len = 256;
        const unsigned int status = key.signFinal(data, 3, sig.data(), &len, 0);
        if (!answer.accepted)
        {
            EXPECT_EQ(status, static_cast<unsigned int>(CKR_DEVICE_ERROR));
            continue;
        }
        ASSERT_EQ(status, 0u);
        EXPECT_EQ(len, 256u);
        // A 248-byte answer, for example, must come back as eight zero bytes followed by the 248
        // bytes of 0xAB.
        EXPECT_EQ(Bytes(sig.begin(), sig.begin() + (256 - answer.length)), Bytes(256 - answer.length, 0));
        EXPECT_EQ(Bytes(sig.begin() + (256 - answer.length), sig.end()), Bytes(answer.length, 0xAB));
    }
    key.scripted.clear();

    // Raw data longer than the block.
    Bytes big(257, 0x11);
    ASSERT_EQ(key.signInit(mech(CKM_RSA_X_509)), 0u);
    // One byte over the block. The update refuses it at once, and the same data given straight to
    // signFinal is refused as well, so neither path depends on the other.
    EXPECT_EQ(key.signUpdate(big.data(), 257), ERROR_BAD_LENGTH);
    ASSERT_EQ(key.signInit(mech(CKM_RSA_X_509)), 0u);
    len = 256;
    EXPECT_EQ(key.signFinal(big.data(), 257, sig.data(), &len, 0), ERROR_BAD_LENGTH);
    // An empty block too.
    ASSERT_EQ(key.signInit(mech(CKM_RSA_PKCS)), 0u);
    EXPECT_EQ(key.signFinal(nullptr, 0, sig.data(), &len, 0), ERROR_BAD_LENGTH);

    // A prepared block goes to the hook as it is.
    ASSERT_EQ(key.signInit(mech(CKM_SHA256_RSA_PKCS)), 0u);
    Bytes prepared = textBytes("already a DigestInfo");
    len = 256;
    key.scripted.clear();
    // The last argument 1 marks the data as a prepared block, so it is not hashed although the
    // mechanism names SHA-256.
    ASSERT_EQ(key.signFinal(prepared.data(), static_cast<unsigned int>(prepared.size()), sig.data(), &len, 1),
              0u);
    EXPECT_EQ(key.block, prepared);

    // A failing hook: no final hook call, its status comes back.
    int finals = key.finalCalls;
    key.status = SW_6A82;
    ASSERT_EQ(key.signInit(mech(CKM_RSA_PKCS)), 0u);
    len = 256;
    EXPECT_EQ(key.signFinal(data, 3, sig.data(), &len, 0), SW_6A82);
    EXPECT_EQ(key.finalCalls, finals);
}

TEST_F(RSAPrivateKeyTest, MechanismAndParameterChecks)
{
    CRSAPrivateKey key(&module);
    ASSERT_EQ(CRsaTestKey::load(key), 0u);
    Bytes junk{1};
    // These mechanisms take no parameter, and a given one is an error instead of being ignored.
    EXPECT_EQ(key.signInit(mech(CKM_RSA_PKCS, &junk)), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(key.signInit(mech(CKM_SHA256_RSA_PKCS, &junk)), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(key.signInit(mech(CKM_RSA_PKCS_OAEP)), CKR_MECHANISM_INVALID);
    EXPECT_EQ(key.signInit(mech(0x1234)), CKR_MECHANISM_INVALID);

    // 0x70 and 0x71 are the values of CKR_MECHANISM_INVALID and CKR_MECHANISM_PARAM_INVALID: an
    // unsupported hash gives the first, a wrong parameter size or salt the second. With SHA-256
    // the salt may have up to 256-32-2 = 222 bytes. 0xFFFFFFFF and 0xFFFFFFFE are read as the
    // markers -1 and -2, while 0xFFFFFFFD, or -3, is refused.
    struct
    {
        unsigned int mechanism;
        Bytes param;
        unsigned int status;
    } pss[] = {
        {CKM_RSA_PKCS_PSS, pssParam(CKM_SHA_1, CKG_MGF1_SHA256, 20), 0x70},
        {CKM_RSA_PKCS_PSS, pssParam(CKM_SHA256, CKG_MGF1_SHA1, 20), 0x70},
        {CKM_RSA_PKCS_PSS, Bytes(16, 0), 0x71},
        {CKM_SHA256_RSA_PKCS_PSS, Bytes(32, 0), 0x71},
        {CKM_RSA_PKCS_PSS, pssParam(CKM_SHA256, CKG_MGF1_SHA256, 222), 0},
        {CKM_RSA_PKCS_PSS, pssParam(CKM_SHA256, CKG_MGF1_SHA256, 223), 0x71},
        {CKM_RSA_PKCS_PSS, pssParam(CKM_SHA256, CKG_MGF1_SHA256, 0xFFFFFFFF), 0},
        {CKM_RSA_PKCS_PSS, pssParam(CKM_SHA256, CKG_MGF1_SHA256, 0xFFFFFFFE), 0},
        {CKM_RSA_PKCS_PSS, pssParam(CKM_SHA256, CKG_MGF1_SHA256, 0xFFFFFFFD), 0x71},
    };
    for (auto& c : pss)
        EXPECT_EQ(key.signInit(mech(c.mechanism, &c.param)), c.status) << c.param.size();
    EXPECT_EQ(key.signInit(mech(CKM_RSA_PKCS_PSS)), CKR_MECHANISM_PARAM_INVALID);

    // PSS needs the card module's support and a modulus.
    CFakeCardModule plain;
    CRSAPrivateKey unsupported(&plain);
    ASSERT_EQ(CRsaTestKey::load(unsupported), 0u);
    Bytes good = pssParam(CKM_SHA256, CKG_MGF1_SHA256, 20);
    EXPECT_EQ(unsupported.signInit(mech(CKM_RSA_PKCS_PSS, &good)), CKR_MECHANISM_PARAM_INVALID);
    // This key has no modulus, so there is no block length for the encoding to fit into.
    CRSAPrivateKey empty(&module);
    EXPECT_EQ(empty.signInit(mech(CKM_RSA_PKCS_PSS, &good)), CKR_MECHANISM_PARAM_INVALID);

    // The data of a PSS mechanism is the hash and must have its length.
    unsigned int status = 0;
    // signInit accepts the mechanism because it does not see the data; the missing byte of the 32
    // is noticed only in signFinal.
    sign(key, mech(CKM_SHA256_RSA_PKCS_PSS, &good), Bytes(31, 1), &status);
    EXPECT_EQ(status, ERROR_INVALID_DATA);
}

TEST_F(RSAPrivateKeyTest, ModulusAttributeIsStrippedAndDerivesIdAndSize)
{
    // The leading zero is the sign byte that a DER INTEGER puts before a number with its top bit
    // set.
    Bytes modulus = Bytes{0x00} + Bytes(256, 0xC1);
    CRSAPrivateKey key(&module);
    CK_ATTRIBUTE list[] = {{CKA_MODULUS, modulus.data(), modulus.size()}};
    CTemplate values(list, 1);
    ASSERT_EQ(key.initialize(values), 0u);
    CBuffer stored(0);
    key.getModulus(stored);
    EXPECT_EQ(bytes(stored), Bytes(256, 0xC1));
    // The key keeps two forms: getModulus gives the 256 stripped bytes, while the attribute still
    // holds all 257.
    EXPECT_EQ(attr(key, CKA_MODULUS), modulus); // as the caller wrote it
    unsigned long bits = 0;
    unsigned int len = sizeof(bits);
    ASSERT_EQ(key.getAttributeValue(CKA_MODULUS_BITS, &bits, &len), 0u);
    // Counted from the stripped modulus, 256*8; the zero byte would otherwise make it 2056.
    EXPECT_EQ(bits, 2048u);
    EXPECT_EQ(key.getSize(), 2048u);
    Bytes id(20);
    // Without a CKA_ID of its own the key takes the SHA-1 of the stripped modulus, so the same
    // modulus with or without the sign byte gets the same ID.
    SHA1(Bytes(256, 0xC1).data(), 256, id.data());
    EXPECT_EQ(attr(key, CKA_ID), id);

    Bytes given{0x42};
    // An ID that the caller supplies must survive the modulus that follows it in the list.
    CK_ATTRIBUTE withId[] = {{CKA_ID, given.data(), 1}, {CKA_MODULUS, modulus.data(), modulus.size()}};
    CTemplate values2(withId, 2);
    CRSAPrivateKey keyed(&module);
    ASSERT_EQ(keyed.initialize(values2), 0u);
    EXPECT_EQ(attr(keyed, CKA_ID), given);

    // After initialisation: the bit count is read-only, components only while modifiable.
    Bytes one{1};
    EXPECT_EQ(key.setAttribute(CAttribute(CKA_MODULUS_BITS, one.data(), 1)), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(key.setAttribute(CAttribute(CKA_PUBLIC_EXPONENT, one.data(), 1)), 0u);
    // The key is still modifiable here, so the attribute is refused because of its type.
    EXPECT_EQ(key.setAttribute(CAttribute(CKA_VALUE_LEN, one.data(), 1)), CKR_ATTRIBUTE_TYPE_INVALID);
    key.setModifiable(0);
    EXPECT_EQ(key.setAttribute(CAttribute(CKA_PRIME_1, one.data(), 1)), CKR_ATTRIBUTE_READ_ONLY);

    // The coefficient keeps its leading zero bytes; the others lose them.
    CRSAPrivateKey parts(&module);
    // One byte string goes into both setters, so the difference in the results comes from the
    // setters alone.
    parts.setCoefficient(CBuffer(Bytes{0, 0, 7}.data(), 3));
    parts.setPrimeP(CBuffer(Bytes{0, 0, 7}.data(), 3));
    CBuffer out(0);
    parts.getCoefficient(out);
    EXPECT_EQ(bytes(out), (Bytes{0, 0, 7}));
    parts.getPrimeP(out);
    EXPECT_EQ(bytes(out), (Bytes{7}));
    // The text form is read as hex with blanks between the bytes and must give three bytes.
    parts.setPublicExponent(CString("01 00 01"));
    parts.getPublicExponent(out);
    EXPECT_EQ(bytes(out), (Bytes{1, 0, 1}));

    EXPECT_EQ(parts.getSalt(nullptr, nullptr), NTE_BAD_TYPE);
    EXPECT_EQ(parts.getKeySpec(), 1u);
    // The key spec follows the decrypt flag: 1 while the key may decrypt, 2 once the flag is
    // cleared.
    parts.setDecrypt(0);
    EXPECT_EQ(parts.getKeySpec(), 2u);
}

TEST_F(RSAPrivateKeyTest, Pkcs8FromLibcryptoImportsAndSigns)
{
    Bytes der = CRsaTestKey::pkcs8();
    CRSAPrivateKey key(&module);
    // CKA_VALUE is the only attribute given, so everything read below must have come out of the
    // DER structure.
    CK_ATTRIBUTE list[] = {{CKA_VALUE, der.data(), der.size()}};
    CTemplate values(list, 1);
    ASSERT_EQ(key.initialize(values), 0u);
    CBuffer out(0);
    key.getModulus(out);
    EXPECT_EQ(bytes(out), CRsaTestKey::component("n"));
    key.getPrivateExponent(out);
    EXPECT_EQ(bytes(out), CRsaTestKey::component("d"));
    key.getCoefficient(out);
    EXPECT_EQ(bytes(out), CRsaTestKey::component("rsa-coefficient1"));
    EXPECT_EQ(key.getSize(), 2048u);
    Bytes sig = sign(key, mech(CKM_SHA256_RSA_PKCS), kAbc);
    EXPECT_TRUE(CRsaTestKey::verify(kAbc, sig, "SHA256"));

    // Malformed blobs change nothing.
    Bytes version1 = der;
    // Locate the inner version INTEGER 0 (02 01 00) after the OCTET STRING header.
    for (size_t i = 20; i + 2 < version1.size(); ++i)
    {
        // The outer version INTEGER has the same three bytes but lies before offset 20, so the
        // first match from there on is the inner one. Only this byte changes, and the lengths stay
        // correct.
        if (version1[i] == 0x02 && version1[i + 1] == 0x01 && version1[i + 2] == 0x00)
        {
            version1[i + 2] = 0x01;
            break;
        }
    }
    // In order: an unknown inner version, a blob cut short by one byte, data that is no DER at
    // all, and valid DER that ends after the version.
    std::vector<Bytes> bad = {version1, Bytes(der.begin(), der.end() - 1), textBytes("not DER"),
                              Bytes{0x30, 0x03, 0x02, 0x01, 0x00}};
    for (const Bytes& b : bad)
    {
        // A new object for each blob, so that nothing left by one can hide or cause a failure with
        // the next.
        CRSAPrivateKey fresh(&module);
        // The effect is checked through the getters, where an empty modulus and a size of 0 show
        // that nothing was taken over.
        fresh.setValue(CBuffer(b.data(), static_cast<int>(b.size())));
        fresh.getModulus(out);
        EXPECT_EQ(out.GetLength(), 0);
        EXPECT_EQ(fresh.getSize(), 0u);
    }
}

TEST_F(RSAPrivateKeyTest, Pkcs8WithEightFieldsChangesNothing)
{
    // PrivateKeyInfo { 0, { rsaEncryption, NULL }, OCTET STRING { SEQUENCE of eight INTEGERs } }
    Bytes ints;
    for (int i = 0; i < 8; ++i)
        ints = ints + Bytes{0x02, 0x01, static_cast<unsigned char>(i + 3)};
    // DER allows a one-byte length up to 127. The largest body in this test has 49 bytes, so no
    // longer form is needed.
    Bytes seq = Bytes{0x30, static_cast<unsigned char>(ints.size())} + ints;
    Bytes algo = hex("300d06092a864886f70d0101010500");
    Bytes octets = Bytes{0x04, static_cast<unsigned char>(seq.size())} + seq;
    Bytes body = Bytes{0x02, 0x01, 0x00} + algo + octets;
    Bytes der = Bytes{0x30, static_cast<unsigned char>(body.size())} + body;
    CRSAPrivateKey key(&module);
    key.setValue(CBuffer(der.data(), static_cast<int>(der.size())));
    CBuffer out(0);
    key.getPublicExponent(out);
    // The eight INTEGERs lack the leading version, so they must not be stored shifted by one
    // field. Here the second one, with the value 4, would have been the candidate for the public
    // exponent.
    EXPECT_EQ(out.GetLength(), 0);

    // With the ninth field the small integers go in as their minimal bytes.
    Bytes nine = Bytes{0x02, 0x01, 0x00} + ints;
    Bytes seq9 = Bytes{0x30, static_cast<unsigned char>(nine.size())} + nine;
    Bytes octets9 = Bytes{0x04, static_cast<unsigned char>(seq9.size())} + seq9;
    Bytes body9 = Bytes{0x02, 0x01, 0x00} + algo + octets9;
    Bytes der9 = Bytes{0x30, static_cast<unsigned char>(body9.size())} + body9;
    // The same object accepts the correct blob, so the earlier refusal left it usable.
    key.setValue(CBuffer(der9.data(), static_cast<int>(der9.size())));
    key.getPublicExponent(out);
    // After the version the fields hold 3 to 10 in order: modulus 3, public exponent 4, and so on
    // up to the coefficient 10.
    EXPECT_EQ(bytes(out), Bytes{4});
    key.getCoefficient(out);
    EXPECT_EQ(bytes(out), Bytes{10});
}

TEST_F(RSAPrivateKeyTest, DecryptionInSoftware)
{
    CRSAPrivateKey key(&module);
    ASSERT_EQ(CRsaTestKey::load(key), 0u);
    Bytes secret = textBytes("session key bytes");

    // PKCS#1 v1.5, with a length query first that keeps the collected ciphertext.
    Bytes ct = CRsaTestKey::encrypt(secret, RSA_PKCS1_PADDING);
    ASSERT_EQ(key.decryptInit(mech(CKM_RSA_PKCS)), 0u);
    ASSERT_EQ(key.decryptUpdate(ct.data(), 100, nullptr, nullptr), 0u);
    unsigned int len = 0;
    // The query passes the last 156 bytes, and the real call below passes them again. The query
    // must not add them to the collected 100, or the total would reach 412 bytes, past the
    // 256-byte block.
    ASSERT_EQ(key.decryptFinal(ct.data() + 100, 156, nullptr, &len), 0u);
    EXPECT_EQ(len, secret.size());
    Bytes out(256);
    len = 256;
    ASSERT_EQ(key.decryptFinal(ct.data() + 100, 156, out.data(), &len), 0u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), secret);

    // Too small an output reports the length.
    ASSERT_EQ(key.decryptInit(mech(CKM_RSA_PKCS)), 0u);
    // The plaintext has 17 bytes, so 3 are too few, and the reported length lets the caller try
    // again with a large enough buffer.
    len = 3;
    EXPECT_EQ(key.decryptFinal(ct.data(), 256, out.data(), &len), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(len, secret.size());

    // OAEP with a label, then PKCS#1 v1.5 again with the same key.
    Bytes label = textBytes("label");
    Bytes oaepCt = CRsaTestKey::encrypt(secret, RSA_PKCS1_OAEP_PADDING, "SHA256", label);
    Bytes param = oaepParam(CKM_SHA256, CKG_MGF1_SHA256, &label, label.size());
    ASSERT_EQ(key.decryptInit(mech(CKM_RSA_PKCS_OAEP, &param)), 0u);
    len = 256;
    ASSERT_EQ(key.decryptFinal(oaepCt.data(), 256, out.data(), &len), 0u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), secret);
    // The new init has to clear the OAEP digest and label of the previous operation, or this
    // ciphertext would be decrypted with the wrong padding.
    ASSERT_EQ(key.decryptInit(mech(CKM_RSA_PKCS)), 0u);
    len = 256;
    ASSERT_EQ(key.decryptFinal(ct.data(), 256, out.data(), &len), 0u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), secret);

    // A wrong label or a block that is no OAEP encoding is an error, not an
    // empty plaintext; an encrypted empty message still decrypts to nothing.
    Bytes otherLabel = textBytes("other");
    Bytes wrongParam = oaepParam(CKM_SHA256, CKG_MGF1_SHA256, &otherLabel, otherLabel.size());
    ASSERT_EQ(key.decryptInit(mech(CKM_RSA_PKCS_OAEP, &wrongParam)), 0u);
    len = 256;
    EXPECT_EQ(key.decryptFinal(oaepCt.data(), 256, out.data(), &len), ERROR_INVALID_BLOCK);
    // The status separates the two cases: a length of 0 together with status 0 is a true empty
    // message.
    Bytes emptyCt = CRsaTestKey::encrypt(Bytes(), RSA_PKCS1_OAEP_PADDING, "SHA256", label);
    ASSERT_EQ(key.decryptInit(mech(CKM_RSA_PKCS_OAEP, &param)), 0u);
    len = 256;
    EXPECT_EQ(key.decryptFinal(emptyCt.data(), 256, out.data(), &len), 0u);
    EXPECT_EQ(len, 0u);

    // Raw decryption gives the whole block, leading zero bytes included.
    Bytes block = Bytes{0x00, 0x00, 0x05} + Bytes(253, 0x33);
    // Raw RSA needs a value below the modulus, which the zero bytes in front guarantee.
    Bytes rawCt = CRsaTestKey::encrypt(block, RSA_NO_PADDING);
    ASSERT_EQ(key.decryptInit(mech(CKM_RSA_X_509)), 0u);
    len = 256;
    ASSERT_EQ(key.decryptFinal(rawCt.data(), 256, out.data(), &len), 0u);
    EXPECT_EQ(len, 256u);
    EXPECT_EQ(out, block);

    // Parameter checks.
    Bytes bad = oaepParam(CKM_SHA256, CKG_MGF1_SHA256, &label, 0);
    // A label without a length and a length without a label each contradict themselves and are
    // refused at init, before any ciphertext is taken.
    EXPECT_EQ(key.decryptInit(mech(CKM_RSA_PKCS_OAEP, &bad)), CKR_MECHANISM_PARAM_INVALID);
    Bytes bad2 = oaepParam(CKM_SHA256, CKG_MGF1_SHA256, nullptr, 4);
    EXPECT_EQ(key.decryptInit(mech(CKM_RSA_PKCS_OAEP, &bad2)), CKR_MECHANISM_PARAM_INVALID);
    Bytes shortParam(32, 0);
    EXPECT_EQ(key.decryptInit(mech(CKM_RSA_PKCS_OAEP, &shortParam)), CKR_MECHANISM_PARAM_INVALID);
    // The first of these fails because PKCS#1 v1.5 takes no parameter, the second because a
    // hash-and-sign mechanism cannot decrypt.
    EXPECT_EQ(key.decryptInit(mech(CKM_RSA_PKCS, &label)), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(key.decryptInit(mech(CKM_SHA256_RSA_PKCS)), CKR_MECHANISM_INVALID);

    // Bad padding and oversize input.
    ASSERT_EQ(key.decryptInit(mech(CKM_RSA_PKCS)), 0u);
    // Encrypted without padding, so decryption gives back a block of 0x44 bytes that lacks the 00
    // 02 start of PKCS#1 v1.5.
    Bytes noise = CRsaTestKey::encrypt(Bytes(256, 0x44), RSA_NO_PADDING);
    len = 256;
    EXPECT_EQ(key.decryptFinal(noise.data(), 256, out.data(), &len), ERROR_INVALID_BLOCK);
    ASSERT_EQ(key.decryptInit(mech(CKM_RSA_PKCS)), 0u);
    Bytes big(257, 1);
    EXPECT_EQ(key.decryptUpdate(big.data(), 257, nullptr, nullptr), ERROR_BAD_LENGTH);
}

TEST_F(RSAPrivateKeyTest, DecryptHooksSeeTheWholeCiphertext)
{
    CSpyRSAPrivateKey key(&module);
    ASSERT_EQ(CRsaTestKey::load(key), 0u);
    Bytes label = textBytes("L");
    Bytes param = oaepParam(CKM_SHA_1, CKG_MGF1_SHA1, &label, 1);
    struct
    {
        _MECHANISM_PARAM m;
        unsigned int type;
    } cases[] = {{mech(CKM_RSA_PKCS), CKM_RSA_PKCS},
                 {mech(CKM_RSA_X_509), CKM_RSA_X_509},
                 {mech(CKM_RSA_PKCS_OAEP, &param), CKM_RSA_PKCS_OAEP}};
    Bytes ct(256, 0x5A);
    for (const auto& c : cases)
    {
        ASSERT_EQ(key.decryptInit(c.m), 0u);
        EXPECT_EQ(key.initType, c.type);
        // The ciphertext is split into 56 and 200 bytes. The hook must see all 256 in one call,
        // since block holds only the input of the last one.
        ASSERT_EQ(key.decryptUpdate(ct.data(), 56, nullptr, nullptr), 0u);
        Bytes out(256);
        unsigned int len = 256;
        ASSERT_EQ(key.decryptFinal(ct.data() + 56, 200, out.data(), &len), 0u);
        EXPECT_EQ(key.block, ct);
    }
    // OAEP is the last case, so the pointer recorded last must be the caller's own parameter.
    EXPECT_EQ(key.initParam, param.data());
}

TEST_F(RSAPrivateKeyTest, SignWithRecovery)
{
    CSpyRSAPrivateKey spy(&module);
    ASSERT_EQ(CRsaTestKey::load(spy), 0u);
    // The recovered content is the signed data itself, so a mechanism that replaces the data with
    // its hash is refused.
    EXPECT_EQ(spy.signRecoverInit(mech(CKM_SHA1_RSA_PKCS)), CKR_MECHANISM_INVALID);
    Bytes junk{1};
    EXPECT_EQ(spy.signRecoverInit(mech(CKM_RSA_PKCS, &junk)), CKR_MECHANISM_PARAM_INVALID);
    ASSERT_EQ(spy.signRecoverInit(mech(CKM_RSA_X_509)), 0u);
    spy.status = SW_6982;
    // One byte is enough because the status already fails the call; it also saves the RSA
    // calculation in the spy.
    spy.scripted = {0x01};
    Bytes out(256, 0xEE);
    unsigned int len = 256;
    EXPECT_EQ(spy.signRecoverFinal(kAbc.data(), 3, out.data(), &len), SW_6982);
    // As with signFinal, a failed block is not followed by the final hook.
    EXPECT_EQ(spy.finalCalls, 0);
    EXPECT_EQ(spy.block, kAbc);

    CRSAPrivateKey key(&module);
    ASSERT_EQ(CRsaTestKey::load(key), 0u);
    ASSERT_EQ(key.signRecoverInit(mech(CKM_RSA_PKCS)), 0u);
    len = 0;
    EXPECT_EQ(key.signRecoverFinal(kAbc.data(), 3, nullptr, &len), 0u);
    EXPECT_EQ(len, 256u);
    len = 256;
    // The refusal of empty data does not end the operation, since the next call signs without
    // another signRecoverInit.
    EXPECT_EQ(key.signRecoverFinal(kAbc.data(), 0, out.data(), &len), ERROR_BAD_LENGTH);
    ASSERT_EQ(key.signRecoverFinal(kAbc.data(), 3, out.data(), &len), 0u);
    EXPECT_EQ(CRsaTestKey::recover(out, RSA_PKCS1_PADDING), kAbc);
}

TEST_F(RSAPrivateKeyTest, PrivateComponentsAreNotReadableFromASensitiveKey)
{
    CRSAPrivateKey key(&module);
    ASSERT_EQ(CRsaTestKey::load(key), 0u);
    Bytes der = CRsaTestKey::pkcs8();
    // Written straight into the attribute list so that CKA_VALUE is really present. Otherwise its
    // refusal below could simply mean that the key does not hold it.
    key.getAttributes().setBuffer(CKA_VALUE, CBuffer(der.data(), static_cast<int>(der.size())));
    const unsigned int secret[] = {CKA_PRIVATE_EXPONENT, CKA_PRIME_1,     CKA_PRIME_2, CKA_EXPONENT_1,
                                   CKA_EXPONENT_2,       CKA_COEFFICIENT, CKA_VALUE};
    unsigned char out[2048];
    for (unsigned int type : secret)
    {
        // Reset for each attribute, because getAttributeValue uses the variable for its result
        // too.
        unsigned int len = sizeof(out);
        EXPECT_EQ(key.getAttributeValue(type, out, &len), ERROR_INVALID_ACCESS)
            << std::hex << type; // sensitive by default
    }
    unsigned int len = sizeof(out);
    EXPECT_EQ(key.getAttributeValue(CKA_MODULUS, out, &len), 0u);
    EXPECT_EQ(Bytes(out, out + len), CRsaTestKey::component("n"));
    len = sizeof(out);
    EXPECT_EQ(key.getAttributeValue(CKA_PUBLIC_EXPONENT, out, &len), 0u);

    // Reading needs both conditions, not sensitive and extractable. The flags are changed one at a
    // time so that each is seen to block access by itself.
    key.setSensitive(0); // still not extractable
    len = sizeof(out);
    EXPECT_EQ(key.getAttributeValue(CKA_PRIME_1, out, &len), ERROR_INVALID_ACCESS);
    key.setExtractable(1);
    len = sizeof(out);
    EXPECT_EQ(key.getAttributeValue(CKA_PRIME_1, out, &len), 0u);
    EXPECT_EQ(Bytes(out, out + len), CRsaTestKey::component("rsa-factor1"));
    key.setSensitive(1);
    len = sizeof(out);
    EXPECT_EQ(key.getAttributeValue(CKA_PRIVATE_EXPONENT, out, &len), ERROR_INVALID_ACCESS);

    // The card modules' typed getters stay.
    CBuffer d(0);
    key.getPrivateExponent(d);
    EXPECT_EQ(bytes(d), CRsaTestKey::component("d"));

    // An attribute the key does not hold is still "not held".
    CRSAPrivateKey fresh(&module);
    len = sizeof(out);
    // The new key is also sensitive by default but reports a different error, so whether the
    // attribute exists is decided before access is.
    EXPECT_EQ(fresh.getAttributeValue(CKA_VALUE, out, &len), ERROR_INVALID_DATA);
}

TEST_F(RSAPrivateKeyTest, KeyWithoutComponentsAndQualifiedSignature)
{
    // Without primes there is no software key: the hook fails with 31.
    CRSAPrivateKey bare(&module);
    Bytes n = CRsaTestKey::component("n");
    // Set through the typed setters, so the key knows its modulus and size but has nothing to
    // calculate a private operation with.
    bare.setModulus(CBuffer(n.data(), static_cast<int>(n.size())));
    bare.setSize(2048);
    EXPECT_FALSE(bare.instantiateKey());
    unsigned int status = 0;
    sign(bare, mech(CKM_RSA_PKCS), kAbc, &status);
    EXPECT_EQ(status, ERROR_GEN_FAILURE);

    class CQualified : public CRSAPrivateKey
    {
    public:
        using CRSAPrivateKey::CRSAPrivateKey;
        // The override is the only difference from the key class that signs successfully in the
        // other tests.
        bool isForQualifiedSignature() override { return true; }
    };
    CQualified qualified(&module);
    ASSERT_EQ(CRsaTestKey::load(qualified), 0u);
    sign(qualified, mech(CKM_SHA256_RSA_PKCS), kAbc, &status);
    // All components are loaded, and still the signature is refused, so a key for qualified
    // signatures does not fall back to the software operation.
    EXPECT_EQ(status, 0x54u);

    // A clone signs like the original.
    CRSAPrivateKey key(&module);
    ASSERT_EQ(CRsaTestKey::load(key), 0u);
    // The clone belongs to the caller and is deleted at the end. The cast also checks that it has
    // kept its class.
    CRSAPrivateKey* copy = dynamic_cast<CRSAPrivateKey*>(key.clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(CRsaTestKey::verify(kAbc, sign(*copy, mech(CKM_SHA1_RSA_PKCS), kAbc), "SHA1"));
    delete copy;
}
} // namespace

// Two operations on one key object, each on its own state (as two sessions
// have them): interleaved steps neither mix their digests nor the block
// hooks' choice of mechanism.
TEST_F(RSAPrivateKeyTest, OperationStatesKeepInterleavedOperationsApart)
{
    CRSAPrivateKey key(&module);
    ASSERT_EQ(CRsaTestKey::load(key), 0u);
    // One state hashes its data and the other collects it raw, so a mix-up would change both
    // results in a visible way.
    CKeyOperationState hashed, raw;
    Bytes first = textBytes("first "), second = textBytes("second "), tail = textBytes("part");

    key.bindOperationState(&hashed);
    ASSERT_EQ(key.signInit(mech(CKM_SHA256_RSA_PKCS)), 0u);
    ASSERT_EQ(key.signUpdate(first.data(), static_cast<unsigned int>(first.size())), 0u);
    key.bindOperationState(&raw);
    ASSERT_EQ(key.signInit(mech(CKM_RSA_X_509)), 0u);
    ASSERT_EQ(key.signUpdate(second.data(), static_cast<unsigned int>(second.size())), 0u);
    // Switching back must continue the digest that already holds "first ", without a new signInit.
    key.bindOperationState(&hashed);
    ASSERT_EQ(key.signUpdate(tail.data(), static_cast<unsigned int>(tail.size())), 0u);

    Bytes sig(kBlock);
    unsigned int len = kBlock;
    ASSERT_EQ(key.signFinal(nullptr, 0, sig.data(), &len, 0), 0u);
    // The signature covers "first part"; anything of "second " in the digest would make it fail.
    EXPECT_TRUE(CRsaTestKey::verify(first + tail, sig, "SHA256"));

    key.bindOperationState(&raw);
    len = kBlock;
    ASSERT_EQ(key.signFinal(tail.data(), static_cast<unsigned int>(tail.size()), sig.data(), &len, 0), 0u);
    // "second " and "part" make 11 bytes, so 245 zero bytes stand in front of them in the
    // recovered block.
    EXPECT_EQ(CRsaTestKey::recover(sig, RSA_NO_PADDING), Bytes(kBlock - 11, 0) + second + tail);
    // The states are declared after the key and so are destroyed before it; unbinding keeps the
    // key from referring to them beyond that point.
    key.bindOperationState(nullptr);

    // The hooks are started again for the operation that finishes after another started them.
    CSpyRSAPrivateKey spy(&module);
    ASSERT_EQ(CRsaTestKey::load(spy), 0u);
    // A copy that can be changed, because signFinal takes a pointer to non-const bytes.
    Bytes abc = kAbc;
    // Both states were used with the other key; signInit starts them afresh for this one.
    spy.bindOperationState(&hashed);
    ASSERT_EQ(spy.signInit(mech(CKM_RSA_PKCS)), 0u);
    spy.bindOperationState(&raw);
    ASSERT_EQ(spy.signInit(mech(CKM_RSA_X_509)), 0u);
    spy.bindOperationState(&hashed);
    len = kBlock;
    ASSERT_EQ(spy.signFinal(abc.data(), 3, sig.data(), &len, 0), 0u);
    // The last signInit was for CKM_RSA_X_509, so this value can be right only if signFinal called
    // the init hook again for its own operation.
    EXPECT_EQ(spy.initType, static_cast<unsigned int>(CKM_RSA_PKCS));
    spy.bindOperationState(&raw);
    len = kBlock;
    ASSERT_EQ(spy.signFinal(abc.data(), 3, sig.data(), &len, 0), 0u);
    EXPECT_EQ(spy.initType, static_cast<unsigned int>(CKM_RSA_X_509));
    spy.bindOperationState(nullptr);
}
