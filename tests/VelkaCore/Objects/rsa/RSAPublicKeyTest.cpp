/*
 * Checks an RSA public key object against libcrypto in both directions: CRsaTestKey signs and the
 * key verifies or recovers, or the key encrypts and CRsaTestKey decrypts. The tested key keeps the
 * running operation inside itself, so a streamed operation begins with an init call that picks the
 * mechanism, may take updates, and ends in a final call; encryptData alone runs without an init.
 * The remaining checks pin down exact status codes, reported lengths and attribute values, and
 * some of them rely on the state left by the call before.
 */
#include "CRsaTestKey.h"
#include "RsaTestParams.h"

#include <gtest/gtest.h>

#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>

#include "Cryptoki/CryptokiTypes.h"
#include "Toolbox/Win32Status.h"
#include "objects/CFakeCardModule.h"

namespace
{
using namespace rsaparams;

// GoogleTest builds a new fixture for each test, so a test may clear flags on the key or leave an
// operation half done without affecting the next one.
class RSAPublicKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // PSS mechanisms depend on this module setting; VerifyMechanismChecks shows the refusal
        // when a module is left without it.
        module.setRSAPSSSupported(true);
        ASSERT_EQ(CRsaTestKey::load(key), 0u);
    }

    // Runs init and final in one go and returns the first nonzero status, so a caller can't tell
    // from the value alone which step failed. The signature is taken by value because verifyFinal
    // wants a writable pointer.
    unsigned int verify(_MECHANISM_PARAM m, const Bytes& data, Bytes signature)
    {
        unsigned int status = key.verifyInit(m);
        if (status != 0)
            return status;
        return key.verifyFinal(const_cast<unsigned char*>(data.data()),
                               static_cast<unsigned int>(data.size()), signature.data(),
                               static_cast<unsigned int>(signature.size()));
    }

    Bytes encrypt(_MECHANISM_PARAM m, const Bytes& data)
    {
        // EXPECT is used here because the ASSERT macros return without a value and don't compile
        // in a function that returns Bytes. After a failed init the helper therefore carries on
        // and still returns 256 bytes.
        EXPECT_EQ(key.encryptInit(m), 0u);
        Bytes out(256);
        unsigned int len = 256;
        EXPECT_EQ(key.encryptFinal(const_cast<unsigned char*>(data.data()),
                                   static_cast<unsigned int>(data.size()), out.data(), &len),
                  0u);
        EXPECT_EQ(len, 256u);
        return out;
    }

    // The key holds a pointer to the module, so the module must stay declared first: it's then
    // built before the key and destroyed after it.
    CFakeCardModule module;
    CRSAPublicKey key{&module};
};

TEST_F(RSAPublicKeyTest, VerifiesLibcryptoSignaturesOfEveryMechanism)
{
    Bytes data = textBytes("signed by libcrypto");
    const struct
    {
        unsigned int mechanism;
        const char* md;
    } hashed[] = {{CKM_MD5_RSA_PKCS, "MD5"},       {CKM_SHA1_RSA_PKCS, "SHA1"},
                  {CKM_SHA256_RSA_PKCS, "SHA256"}, {CKM_SHA384_RSA_PKCS, "SHA384"},
                  {CKM_SHA512_RSA_PKCS, "SHA512"}, {CKM_RIPEMD160_RSA_PKCS, "RIPEMD160"}};
    for (const auto& c : hashed)
    {
        Bytes sig = CRsaTestKey::sign(data, c.md);
        ASSERT_EQ(sig.size(), 256u) << c.md;
        EXPECT_EQ(verify(mech(c.mechanism), data, sig), 0u) << c.md;
        // One flipped bit keeps the length at 256, so the rejection comes from the signature's
        // content and not from its size.
        sig[100] ^= 0x01;
        EXPECT_EQ(verify(mech(c.mechanism), data, sig), NTE_BAD_SIGNATURE) << c.md;
    }

    // The hashes libcrypto lacks, from their published values for "abc".
    const struct
    {
        unsigned int mechanism;
        Bytes block;
    } known[] = {
        {CKM_MD2_RSA_PKCS, Bytes{0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d,
                                 0x02, 0x02, 0x05, 0x00, 0x04, 0x10, 0xda, 0x85, 0x3b, 0x0d, 0x3f, 0x88,
                                 0xd9, 0x9b, 0x30, 0x28, 0x3a, 0x69, 0xe6, 0xde, 0xd6, 0xbb}},
        {CKM_RIPEMD128_RSA_PKCS,
         Bytes{0x30, 0x1d, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x24, 0x03, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10, 0xc1,
               0x4a, 0x12, 0x19, 0x9c, 0x66, 0xe4, 0xba, 0x84, 0x63, 0x6b, 0x0f, 0x69, 0x14, 0x4c, 0x77}},
    };
    for (const auto& c : known)
    {
        // signRaw only pads the block and doesn't hash, so the block has to hold everything the
        // key compares once the padding is removed.
        Bytes sig = CRsaTestKey::signRaw(c.block, RSA_PKCS1_PADDING);
        EXPECT_EQ(verify(mech(c.mechanism), textBytes("abc"), sig), 0u) << std::hex << c.mechanism;
        EXPECT_EQ(verify(mech(c.mechanism), textBytes("abd"), sig), NTE_BAD_SIGNATURE)
            << std::hex << c.mechanism;
    }

    // Multi-part verification.
    Bytes sig = CRsaTestKey::sign(data, "SHA256");
    ASSERT_EQ(key.verifyInit(mech(CKM_SHA256_RSA_PKCS)), 0u);
    // The message has 19 bytes: 5 go in here and the last 14 arrive with verifyFinal. Both parts
    // must enter the same hash for the signature to match.
    ASSERT_EQ(key.verifyUpdate(data.data(), 5), 0u);
    EXPECT_EQ(key.verifyFinal(data.data() + 5, static_cast<unsigned int>(data.size() - 5), sig.data(), 256),
              0u);

    // CKM_RSA_PKCS over a block, CKM_RSA_X_509 over the raw value.
    Bytes block = textBytes("any block");
    Bytes pkcs = CRsaTestKey::signRaw(block, RSA_PKCS1_PADDING);
    EXPECT_EQ(verify(mech(CKM_RSA_PKCS), block, pkcs), 0u);
    EXPECT_EQ(verify(mech(CKM_RSA_PKCS), textBytes("other block"), pkcs), NTE_BAD_SIGNATURE);
    // 200 zero bytes and 56 data bytes fill the 256-byte block that unpadded RSA needs. The key is
    // then given just the 56 bytes, so leading zeros must not count in the comparison.
    Bytes raw = Bytes(200, 0) + Bytes(56, 0x21);
    Bytes rawSig = CRsaTestKey::signRaw(raw, RSA_NO_PADDING);
    EXPECT_EQ(verify(mech(CKM_RSA_X_509), Bytes(56, 0x21), rawSig), 0u);
    rawSig[0] ^= 0x80;
    // Changing the top bit can lift the value above the modulus, where the failure may differ from
    // a plain mismatch, so any nonzero status passes.
    EXPECT_NE(verify(mech(CKM_RSA_X_509), Bytes(56, 0x21), rawSig), 0u);

    // PSS, the data being the hash.
    Bytes hash = CRsaTestKey::digest("SHA256", data);
    Bytes pss = CRsaTestKey::signPss(hash, "SHA256", 32);
    Bytes param = pssParam(CKM_SHA256, CKG_MGF1_SHA256, 32);
    EXPECT_EQ(verify(mech(CKM_RSA_PKCS_PSS, &param), hash, pss), 0u);
    // Despite the hash in its name, this mechanism is given the finished digest as data, just like
    // CKM_RSA_PKCS_PSS. Passing the message itself would be a different input.
    EXPECT_EQ(verify(mech(CKM_SHA256_RSA_PKCS_PSS, &param), hash, pss), 0u);
    pss[7] ^= 0x10;
    EXPECT_EQ(verify(mech(CKM_SHA256_RSA_PKCS_PSS, &param), hash, pss), NTE_BAD_SIGNATURE);
    Bytes hash512 = CRsaTestKey::digest("SHA512", data);
    // A salt length of 0xFFFFFFFF goes with a salt as long as the digest, 64 bytes for SHA-512.
    // The hash field may be 0 here because the mechanism already names the hash.
    Bytes param512 = pssParam(0, CKG_MGF1_SHA512, 0xFFFFFFFF);
    EXPECT_EQ(verify(mech(CKM_SHA512_RSA_PKCS_PSS, &param512), hash512,
                     CRsaTestKey::signPss(hash512, "SHA512", RSA_PSS_SALTLEN_DIGEST)),
              0u);
}

TEST_F(RSAPublicKeyTest, SignatureSizeAndLengthFaults)
{
    Bytes data = textBytes("x");
    Bytes sig = CRsaTestKey::sign(data, "SHA256");
    // 256 + 44 gives 300 bytes. For a hashing mechanism, a signature that is too long or empty is
    // reported as a bad signature, not as a length error.
    Bytes tooLong = sig + Bytes(44, 0x01);
    EXPECT_EQ(verify(mech(CKM_SHA256_RSA_PKCS), data, tooLong), NTE_BAD_SIGNATURE);
    EXPECT_EQ(verify(mech(CKM_SHA256_RSA_PKCS), data, Bytes()), NTE_BAD_SIGNATURE);
    // Raw data longer than the block, or none.
    ASSERT_EQ(key.verifyInit(mech(CKM_RSA_X_509)), 0u);
    // One byte over the 256-byte modulus. The update itself refuses it, before any signature is
    // seen.
    Bytes big(257, 1);
    EXPECT_EQ(key.verifyUpdate(big.data(), 257), ERROR_BAD_LENGTH);
    ASSERT_EQ(key.verifyInit(mech(CKM_RSA_PKCS)), 0u);
    EXPECT_EQ(key.verifyFinal(nullptr, 0, sig.data(), 256), ERROR_BAD_LENGTH);
}

TEST_F(RSAPublicKeyTest, VerifyMechanismChecks)
{
    // PKCS#1 v1.5 mechanisms take no parameter, so even a single byte is refused.
    Bytes junk{1};
    EXPECT_EQ(key.verifyInit(mech(CKM_RSA_PKCS, &junk)), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(key.verifyInit(mech(CKM_SHA1_RSA_PKCS, &junk)), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(key.verifyInit(mech(CKM_RSA_PKCS_OAEP)), CKR_MECHANISM_INVALID);
    // Hash and mask function are mixed here, SHA-1 with MGF1-SHA256 and below it SHA-256 with
    // MGF1-SHA1. Both give the mechanism error, not the parameter error.
    Bytes sha1 = pssParam(CKM_SHA_1, CKG_MGF1_SHA256, 20);
    EXPECT_EQ(key.verifyInit(mech(CKM_RSA_PKCS_PSS, &sha1)), CKR_MECHANISM_INVALID);
    Bytes mgf1 = pssParam(CKM_SHA256, CKG_MGF1_SHA1, 20);
    EXPECT_EQ(key.verifyInit(mech(CKM_RSA_PKCS_PSS, &mgf1)), CKR_MECHANISM_INVALID);
    Bytes good = pssParam(CKM_SHA256, CKG_MGF1_SHA256, 20);

    // Without an exponent only the parameterised PSS mechanism starts.
    CRSAPublicKey noExponent(&module);
    Bytes n = CRsaTestKey::component("n");
    CBuffer modulus(n.data(), static_cast<int>(n.size()));
    noExponent.setModulus(modulus);
    noExponent.setSize(2048);
    EXPECT_EQ(noExponent.verifyInit(mech(CKM_SHA256_RSA_PKCS_PSS, &good)), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(noExponent.verifyInit(mech(CKM_RSA_PKCS_PSS, &good)), 0u);

    // This module never gets setRSAPSSSupported(true). The key is fully loaded and the parameter
    // is the one accepted just above, so the module's setting is what causes the refusal.
    CFakeCardModule plain;
    CRSAPublicKey unsupported(&plain);
    ASSERT_EQ(CRsaTestKey::load(unsupported), 0u);
    EXPECT_EQ(unsupported.verifyInit(mech(CKM_RSA_PKCS_PSS, &good)), CKR_MECHANISM_PARAM_INVALID);
}

TEST_F(RSAPublicKeyTest, EncryptionDecryptsInLibcrypto)
{
    Bytes data(11, 0x42);
    Bytes c1 = encrypt(mech(CKM_RSA_PKCS), data);
    Bytes c2 = encrypt(mech(CKM_RSA_PKCS), data);
    EXPECT_NE(c1, c2); // random padding
    EXPECT_EQ(CRsaTestKey::decrypt(c1, RSA_PKCS1_PADDING), data);

    Bytes label = textBytes("label");
    Bytes param = oaepParam(CKM_SHA256, CKG_MGF1_SHA256, &label, label.size());
    Bytes oaep = encrypt(mech(CKM_RSA_PKCS_OAEP, &param), data);
    EXPECT_EQ(CRsaTestKey::decrypt(oaep, RSA_PKCS1_OAEP_PADDING, "SHA256", label), data);
    // The label is the key's own copy.
    Bytes param2 = oaepParam(CKM_SHA_1, CKG_MGF1_SHA1, nullptr, 0);
    // The decryption below names no label, so a label left in the key from the previous OAEP run
    // would make it fail.
    Bytes oaep1 = encrypt(mech(CKM_RSA_PKCS_OAEP, &param2), data);
    EXPECT_EQ(CRsaTestKey::decrypt(oaep1, RSA_PKCS1_OAEP_PADDING, "SHA1"), data);
    // CKM_RSA_PKCS after OAEP pads with PKCS#1 v1.5 again.
    EXPECT_EQ(CRsaTestKey::decrypt(encrypt(mech(CKM_RSA_PKCS), data), RSA_PKCS1_PADDING), data);

    // Raw: a value with leading zeros comes back as a full block.
    Bytes raw = Bytes{0x00, 0x00} + Bytes(254, 0x17);
    Bytes rawCt = encrypt(mech(CKM_RSA_X_509), raw);
    EXPECT_EQ(CRsaTestKey::decrypt(rawCt, RSA_NO_PADDING), raw);

    // Length rules.
    ASSERT_EQ(key.encryptInit(mech(CKM_RSA_PKCS)), 0u);
    unsigned int len = 0;
    // A null output buffer asks for the size only. The operation stays open, so the next call can
    // go on without a new init.
    EXPECT_EQ(key.encryptFinal(data.data(), 11, nullptr, &len), 0u);
    EXPECT_EQ(len, 256u);
    Bytes out(256);
    // One byte short of the block: the call fails but still writes the needed 256 into len.
    len = 255;
    EXPECT_EQ(key.encryptFinal(data.data(), 11, out.data(), &len), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(len, 256u);
    // Updates with no output buffer collect nothing.
    ASSERT_EQ(key.encryptInit(mech(CKM_RSA_X_509)), 0u);
    // 77 is a marker that shows the update really writes 0 to len.
    len = 77;
    EXPECT_EQ(key.encryptUpdate(data.data(), 11, nullptr, &len), 0u);
    EXPECT_EQ(len, 0u);
    len = 256;
    ASSERT_EQ(key.encryptFinal(data.data(), 11, out.data(), &len), 0u);
    // 245 zeros and 11 data bytes make 256. Had the earlier update been collected, the block would
    // end in 22 data bytes instead.
    EXPECT_EQ(CRsaTestKey::decrypt(out, RSA_NO_PADDING), Bytes(245, 0) + data);
    ASSERT_EQ(key.encryptInit(mech(CKM_RSA_PKCS)), 0u);
    Bytes big(257, 1);
    EXPECT_EQ(key.encryptUpdate(big.data(), 257, out.data(), &len), ERROR_BAD_LENGTH);
    // PKCS#1 v1.5 data longer than the block allows.
    ASSERT_EQ(key.encryptInit(mech(CKM_RSA_PKCS)), 0u);
    // PKCS#1 v1.5 padding takes at least 11 bytes, which leaves 256 - 11 = 245 for data. 250 bytes
    // fit the block but not the padding, so this fails in final, while the 257 bytes above already
    // failed in update.
    Bytes tooMuch(250, 1);
    len = 256;
    EXPECT_EQ(key.encryptFinal(tooMuch.data(), 250, out.data(), &len), ERROR_BAD_LENGTH);

    Bytes junk{1};
    EXPECT_EQ(key.encryptInit(mech(CKM_RSA_PKCS, &junk)), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(key.encryptInit(mech(CKM_SHA256_RSA_PKCS)), CKR_MECHANISM_INVALID);
    // A label pointer with length 0 is refused, whereas a null label with length 0 was accepted
    // above.
    Bytes bad = oaepParam(CKM_SHA256, CKG_MGF1_SHA256, &label, 0);
    EXPECT_EQ(key.encryptInit(mech(CKM_RSA_PKCS_OAEP, &bad)), CKR_MECHANISM_PARAM_INVALID);
}

TEST_F(RSAPublicKeyTest, VerifyWithRecovery)
{
    Bytes data = textBytes("recover me");
    Bytes sig = CRsaTestKey::signRaw(data, RSA_PKCS1_PADDING);
    EXPECT_EQ(key.verifyRecoverInit(mech(CKM_SHA1_RSA_PKCS)), CKR_MECHANISM_INVALID);
    Bytes junk{1};
    EXPECT_EQ(key.verifyRecoverInit(mech(CKM_RSA_PKCS, &junk)), CKR_MECHANISM_PARAM_INVALID);
    ASSERT_EQ(key.verifyRecoverInit(mech(CKM_RSA_PKCS)), 0u);
    unsigned int len = 0;
    EXPECT_EQ(key.verifyRecoverFinal(sig.data(), 256, nullptr, &len), 0u);
    EXPECT_EQ(len, data.size());
    Bytes out(64);
    // 9 bytes offered for a 10-byte result. Unlike encryptFinal, a short buffer gives
    // ERROR_BAD_LENGTH here, but len is likewise set to the needed size and the operation can be
    // retried.
    len = static_cast<unsigned int>(data.size() - 1);
    EXPECT_EQ(key.verifyRecoverFinal(sig.data(), 256, out.data(), &len), ERROR_BAD_LENGTH);
    EXPECT_EQ(len, data.size());
    len = 64;
    ASSERT_EQ(key.verifyRecoverFinal(sig.data(), 256, out.data(), &len), 0u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), data);

    // A signature that is no type-1 block is a bad signature; sizes are checked first.
    ASSERT_EQ(key.verifyRecoverInit(mech(CKM_RSA_PKCS)), 0u);
    // 256 bytes of 0x33 are below the modulus, so signing works, but the recovered block lacks the
    // 00 01 start of a type-1 block.
    Bytes noise = CRsaTestKey::signRaw(Bytes(256, 0x33), RSA_NO_PADDING);
    len = 64;
    EXPECT_EQ(key.verifyRecoverFinal(noise.data(), 256, out.data(), &len), NTE_BAD_SIGNATURE);
    EXPECT_EQ(key.verifyRecoverFinal(noise.data(), 0, out.data(), &len), ERROR_BAD_LENGTH);
    Bytes big(257, 1);
    EXPECT_EQ(key.verifyRecoverFinal(big.data(), 257, out.data(), &len), ERROR_BAD_LENGTH);

    ASSERT_EQ(key.verifyRecoverInit(mech(CKM_RSA_X_509)), 0u);
    Bytes rawOut(256);
    len = 256;
    // The signature rejected above is accepted here, since the raw mechanism checks no padding and
    // hands back the whole block.
    ASSERT_EQ(key.verifyRecoverFinal(noise.data(), 256, rawOut.data(), &len), 0u);
    EXPECT_EQ(Bytes(rawOut.begin(), rawOut.begin() + len), Bytes(256, 0x33));
}

TEST_F(RSAPublicKeyTest, ModulusSettersAndIdentifier)
{
    Bytes n = CRsaTestKey::component("n");
    // The identifier is the 20-byte SHA-1 of the modulus bytes.
    Bytes id(20);
    SHA1(n.data(), n.size(), id.data());
    EXPECT_EQ(attr(key, CKA_ID), id);
    unsigned long bits = 0;
    unsigned int len = sizeof(bits);
    ASSERT_EQ(key.getAttributeValue(CKA_MODULUS_BITS, &bits, &len), 0u);
    EXPECT_EQ(bits, 2048u);
    EXPECT_EQ(key.getBlockLength(), 256u);

    CRSAPublicKey text(&module);
    // The text form parses hex and drops the leading zero byte, but unlike the buffer form it sets
    // neither the identifier nor the bit count, as the next checks show.
    text.setModulus(CString("00 C1 C2 C3"));
    EXPECT_EQ(attr(text, CKA_MODULUS), (Bytes{0xC1, 0xC2, 0xC3}));
    EXPECT_TRUE(attr(text, CKA_ID).empty());
    len = sizeof(bits);
    ASSERT_EQ(text.getAttributeValue(CKA_MODULUS_BITS, &bits, &len), 0u);
    EXPECT_EQ(bits, 0u);
    // Only leading zeros go: 00 01 00 01 becomes 01 00 01, with the inner zero kept.
    text.setPublicExponent(CString("00 01 00 01"));
    CBuffer e(0);
    text.getPublicExponent(e);
    EXPECT_EQ(Bytes(e.GetLPBYTE(), e.GetLPBYTE() + e.GetLength()), (Bytes{1, 0, 1}));

    // The buffer form strips the caller's own buffer.
    Bytes raw{0, 0, 0xAA, 0xBB};
    CBuffer mine(raw.data(), 4);
    text.setModulus(mine);
    EXPECT_EQ(mine.GetLength(), 2);
    len = sizeof(bits);
    ASSERT_EQ(text.getAttributeValue(CKA_MODULUS_BITS, &bits, &len), 0u);
    // Two bytes remain after stripping, and 2 * 8 = 16. This setter also fills the identifier that
    // the text form left empty.
    EXPECT_EQ(bits, 16u);
    EXPECT_EQ(attr(text, CKA_ID).size(), 20u);

    Bytes one{1};
    EXPECT_EQ(key.setAttribute(CAttribute(CKA_MODULUS_BITS, one.data(), 1)), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(key.setAttribute(CAttribute(CKA_PRIME_1, one.data(), 1)), CKR_ATTRIBUTE_TYPE_INVALID);
    // Until now the refusals came from the attribute types themselves; from here on the modulus is
    // refused too. The direct setter setEncrypt below still takes effect.
    key.setModifiable(0);
    EXPECT_EQ(key.setAttribute(CAttribute(CKA_MODULUS, one.data(), 1)), CKR_ATTRIBUTE_READ_ONLY);
    // The key spec follows the encrypt flag: 1 while encryption is allowed, 2 once it's cleared.
    EXPECT_EQ(key.getKeySpec(), 1u);
    key.setEncrypt(0);
    EXPECT_EQ(key.getKeySpec(), 2u);
}

TEST_F(RSAPublicKeyTest, OneShotEncryptionInCryptoApiOrder)
{
    Bytes data(32, 0x5C);
    Bytes buffer(256, 0);
    // Encryption works in place: the first 32 bytes hold the input, and the 256-byte result
    // overwrites the whole buffer.
    std::copy(data.begin(), data.end(), buffer.begin());
    unsigned int len = 32;
    // len carries the data length in and the ciphertext length out, while the fourth argument is
    // the buffer's capacity. 255 is one too small, and len comes back as 256, so it must be reset
    // before each further call.
    EXPECT_EQ(key.encryptData(nullptr, buffer.data(), &len, 255, 1), NTE_BAD_LEN);
    EXPECT_EQ(len, 256u);
    len = 32;
    // The last argument marks the final block. One-shot encryption has no partial form, so 0 is
    // refused.
    EXPECT_EQ(key.encryptData(nullptr, buffer.data(), &len, 256, 0), ERROR_INVALID_PARAMETER);
    len = 0;
    EXPECT_EQ(key.encryptData(nullptr, nullptr, &len, 0, 1), 0u);
    EXPECT_EQ(len, 256u);
    len = 32;
    ASSERT_EQ(key.encryptData(nullptr, buffer.data(), &len, 256, 1), 0u);
    EXPECT_EQ(len, 256u);
    // CryptoAPI stores RSA ciphertext least significant byte first, whereas libcrypto expects the
    // most significant byte first. The match with data also shows that the failed calls above left
    // the input untouched.
    Bytes reversed(buffer.rbegin(), buffer.rend());
    EXPECT_EQ(CRsaTestKey::decrypt(reversed, RSA_PKCS1_PADDING), data);

    key.setEncrypt(0);
    len = 32;
    EXPECT_EQ(key.encryptData(nullptr, buffer.data(), &len, 256, 1), NTE_PERM);
}
} // namespace
