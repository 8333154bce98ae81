// The engine's rules on attribute changes, secret-key types, key
// specifications and raw RSA wrap blocks.
#include <gtest/gtest.h>

#include <vector>

#include "CAttributeRules.h"
#include "CKeyMechanisms.h"
#include "Objects/CAttribute.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CTemplate.h"
#include "Objects/ECCurveTable.h"

namespace
{

// A PKCS#11 boolean is a single CK_BBOOL byte, hence the length of 1.
CAttribute boolAttribute(CK_ATTRIBUTE_TYPE type, bool value)
{
    CK_BBOOL flag = value ? CK_TRUE : CK_FALSE;
    return CAttribute(static_cast<unsigned int>(type), &flag, 1);
}

// The length follows CK_ULONG, an unsigned long: 8 bytes on 64-bit Linux, 4 where long has 32
// bits.
CAttribute ulongAttribute(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
{
    return CAttribute(static_cast<unsigned int>(type), &value, sizeof(value));
}

// Each row puts at most one attribute into an object and asks two rules about the same wanted
// value: copyRule for a copy with a changed template, checkChange for a change in place. The two
// can disagree. Taking CKA_TOKEN from 1 to 0 is CKR_TEMPLATE_INCONSISTENT for a copy but CKR_OK
// for checkChange, so a change to one rule must not be carried over to the other.
TEST(AttributeRules, WhatACopyOrAChangeMayDo)
{
    typedef CAttributeRules R;
    struct Case
    {
        const char* name;
        CK_ATTRIBUTE_TYPE type;
        int held; // -1 absent, else the boolean or integer held
        CK_ULONG wanted;
        bool isBool;
        CK_RV copyResult;
        // Compared only when copyResult is CKR_OK; in refused rows the CopyKeep is just a filler.
        R::CopyAction action;
        CK_RV changeResult;
    } cases[] = {
        {"same value", CKA_SIGN, 1, 1, true, CKR_OK, R::CopyKeep, CKR_OK},
        {"new attribute", CKA_LABEL, -1, 0, true, CKR_OK, R::CopySet, CKR_OK},
        {"other class", CKA_CLASS, 3, 2, false, CKR_ATTRIBUTE_READ_ONLY, R::CopyKeep, CKR_OK},
        {"other key type", CKA_KEY_TYPE, 0, 3, false, CKR_ATTRIBUTE_READ_ONLY, R::CopyKeep, CKR_OK},
        {"other certificate type", CKA_CERTIFICATE_TYPE, 0, 1, false, CKR_ATTRIBUTE_READ_ONLY, R::CopyKeep,
         CKR_OK},
        {"other modulus bits", CKA_MODULUS_BITS, 1024, 2048, false, CKR_ATTRIBUTE_READ_ONLY, R::CopyKeep,
         CKR_OK},
        {"local changed", CKA_LOCAL, 1, 0, true, CKR_ATTRIBUTE_READ_ONLY, R::CopyKeep,
         CKR_ATTRIBUTE_READ_ONLY},
        {"token to session", CKA_TOKEN, 1, 0, true, CKR_TEMPLATE_INCONSISTENT, R::CopyKeep, CKR_OK},
        {"session to token", CKA_TOKEN, 0, 1, true, CKR_OK, R::CopyMakeToken, CKR_OK},
        {"private to public", CKA_PRIVATE, 1, 0, true, CKR_TEMPLATE_INCONSISTENT, R::CopyKeep, CKR_OK},
        {"public to private", CKA_PRIVATE, 0, 1, true, CKR_OK, R::CopyMakePrivate, CKR_OK},
        {"modifiable again", CKA_MODIFIABLE, 0, 1, true, CKR_TEMPLATE_INCONSISTENT, R::CopyKeep, CKR_OK},
        {"no longer modifiable", CKA_MODIFIABLE, 1, 0, true, CKR_OK, R::CopyMakeUnmodifiable, CKR_OK},
        {"becomes sensitive", CKA_SENSITIVE, 0, 1, true, CKR_OK, R::CopySet, CKR_OK},
        {"stops being sensitive", CKA_SENSITIVE, 1, 0, true, CKR_ATTRIBUTE_READ_ONLY, R::CopyKeep,
         CKR_ATTRIBUTE_READ_ONLY},
        {"stops being extractable", CKA_EXTRACTABLE, 1, 0, true, CKR_OK, R::CopySet, CKR_OK},
        {"becomes extractable", CKA_EXTRACTABLE, 0, 1, true, CKR_ATTRIBUTE_READ_ONLY, R::CopyKeep,
         CKR_ATTRIBUTE_READ_ONLY},
        {"extractable given to a key without it", CKA_EXTRACTABLE, -1, 1, true, CKR_ATTRIBUTE_READ_ONLY,
         R::CopyKeep, CKR_ATTRIBUTE_READ_ONLY},
        {"always sensitive changed", CKA_ALWAYS_SENSITIVE, 0, 1, true, CKR_ATTRIBUTE_READ_ONLY, R::CopyKeep,
         CKR_ATTRIBUTE_READ_ONLY},
        {"never extractable changed", CKA_NEVER_EXTRACTABLE, 1, 0, true, CKR_ATTRIBUTE_READ_ONLY, R::CopyKeep,
         CKR_ATTRIBUTE_READ_ONLY},
        {"local given to an object without it", CKA_LOCAL, -1, 1, true, CKR_ATTRIBUTE_READ_ONLY, R::CopyKeep,
         CKR_ATTRIBUTE_READ_ONLY},
        {"generation mechanism changed", CKA_KEY_GEN_MECHANISM, 0, 0x1080, false, CKR_ATTRIBUTE_READ_ONLY,
         R::CopyKeep, CKR_ATTRIBUTE_READ_ONLY},
        {"generation mechanism kept", CKA_KEY_GEN_MECHANISM, 0x1080, 0x1080, false, CKR_OK, R::CopyKeep,
         CKR_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh object per row, so that an attribute held by an earlier row cannot influence a
        // later one.
        CCryptoObject object(nullptr);
        // A negative held leaves the attribute out. Absence does not make an attribute free to
        // set: an absent CKA_LABEL is accepted with CopySet, while an absent CKA_EXTRACTABLE or
        // CKA_LOCAL is refused as read only by both rules.
        if (c.held >= 0)
            object.setAttribute(c.isBool ? boolAttribute(c.type, c.held != 0)
                                         : ulongAttribute(c.type, static_cast<CK_ULONG>(c.held)));
        const CAttribute wanted =
            c.isBool ? boolAttribute(c.type, c.wanted != 0) : ulongAttribute(c.type, c.wanted);
        // CopyKeep is also the starting value, so the rows that prove the rule writes its result
        // are those expecting another action, such as CopySet or CopyMakeToken.
        R::CopyAction action = R::CopyKeep;
        EXPECT_EQ(R::copyRule(&object, wanted, action), c.copyResult);
        if (c.copyResult == CKR_OK)
        {
            EXPECT_EQ(action, c.action);
        }
        // Runs on the object copyRule has just seen, so it also depends on copyRule leaving the
        // held value alone: had that call stored the new CKA_SENSITIVE of 0, the refusal expected
        // here would not come.
        EXPECT_EQ(R::checkChange(&object, wanted), c.changeResult);
    }
}

// Without a type in the template the mechanism decides: CKM_DES3_KEY_GEN gives CKK_DES3. With one,
// the two must fit, so CKK_AES under CKM_DES_KEY_GEN is CKR_TEMPLATE_INCONSISTENT. CKM_AES_KEY_GEN
// also accepts type 0x40 and hands it back, so the result is not necessarily the mechanism's own
// type. A mechanism that generates no key, like CKM_SHA_1, is refused as invalid.
TEST(KeyMechanisms, SecretKeyTypeFromTemplateOrMechanism)
{
    struct Case
    {
        CK_MECHANISM_TYPE mechanism;
        // Signed, because 0 cannot stand for "none": it is the value of CKK_RSA.
        long templateType; // -1 none
        CK_RV result;
        CK_KEY_TYPE keyType;
    } cases[] = {
        {CKM_DES3_KEY_GEN, -1, CKR_OK, CKK_DES3},
        {CKM_DES_KEY_GEN, CKK_AES, CKR_TEMPLATE_INCONSISTENT, 0},
        {CKM_AES_KEY_GEN, CKK_AES, CKR_OK, CKK_AES},
        {CKM_RC2_KEY_GEN, -1, CKR_OK, CKK_RC2},
        {CKM_RC4_KEY_GEN, CKK_RC4, CKR_OK, CKK_RC4},
        {CKM_DES2_KEY_GEN, CKK_DES3, CKR_TEMPLATE_INCONSISTENT, 0},
        {CKM_GENERIC_SECRET_KEY_GEN, -1, CKR_OK, CKK_GENERIC_SECRET},
        {CKM_TLS_PRE_MASTER_KEY_GEN, -1, CKR_OK, CKK_GENERIC_SECRET},
        {CKM_GENERIC_SECRET_KEY_GEN, CKK_GENERIC_SECRET, CKR_OK, CKK_GENERIC_SECRET},
        {CKM_AES_KEY_GEN, 0x40, CKR_OK, 0x40},
        {CKM_SHA_1, -1, CKR_MECHANISM_INVALID, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mechanism);
        CTemplate attributes;
        if (c.templateType >= 0)
            attributes.setInteger(CKA_KEY_TYPE, static_cast<unsigned long>(c.templateType));
        CK_KEY_TYPE keyType = 0;
        EXPECT_EQ(CKeyMechanisms::secretKeyType(c.mechanism, attributes, keyType), c.result);
        if (c.result == CKR_OK)
        {
            EXPECT_EQ(keyType, c.keyType);
        }
    }
    EXPECT_TRUE(CKeyMechanisms::takesNoParameter(CKM_DES3_KEY_GEN));
    EXPECT_FALSE(CKeyMechanisms::takesNoParameter(CKM_AES_KEY_GEN));
}

// Maps the usage flags of a key pair template to a specification number. For RSA, a private key
// that may decrypt, or does not say, gets 1. With decrypt refused the answer is 2, except where
// both sign and unwrap are set: {0, 1, 1} gives 1, but {0, 0, 1} and {0, 1, 0} give 2.
TEST(KeyMechanisms, KeyPairSpecifications)
{
    struct RsaCase
    {
        int decrypt, sign, unwrap; // -1 absent
        unsigned int spec;
    } rsa[] = {
        {-1, -1, -1, 1}, {1, 1, 0, 1}, {0, 1, -1, 2}, {0, 1, 1, 1},
        {0, -1, -1, 2},  {0, 0, 1, 2}, {0, 1, 0, 2},
    };
    for (const RsaCase& c : rsa)
    {
        // The flags run together in the trace, so {0, 1, -1} reads as 01-1.
        SCOPED_TRACE(testing::Message() << c.decrypt << c.sign << c.unwrap);
        CTemplate priv;
        if (c.decrypt >= 0)
            priv.setBool(CKA_DECRYPT, static_cast<short>(c.decrypt));
        if (c.sign >= 0)
            priv.setBool(CKA_SIGN, static_cast<short>(c.sign));
        if (c.unwrap >= 0)
            priv.setBool(CKA_UNWRAP, static_cast<short>(c.unwrap));
        EXPECT_EQ(CKeyMechanisms::rsaPairSpecification(priv), c.spec);
    }

    // The curve and the derive flag decide together: prime256 gives 3 without derive and 6 with
    // it. A curve that has no specification gives 0, which differs from the 1 for a template
    // naming no curve. brainpoolP256r1 has a 256-bit field like prime256 and still gives 0, so the
    // size alone must not decide.
    struct EcCase
    {
        const unsigned char* curve;
        size_t length;
        bool derive;
        unsigned int spec;
    } ec[] = {
        {nullptr, 0, false, 1},
        {prime256, sizeof(prime256), true, 6},
        {prime256, sizeof(prime256), false, 3},
        {secp384, sizeof(secp384), false, 4},
        {secp521, sizeof(secp521), true, 8},
        {brainpoolP256r1, sizeof(brainpoolP256r1), false, 0},
        {prime192, sizeof(prime192), false, 0},
    };
    for (const EcCase& c : ec)
    {
        CTemplate pub;
        CTemplate priv;
        // The null row leaves the parameters out of the template instead of storing an empty
        // buffer.
        if (c.curve != nullptr)
            pub.setBuffer(CKA_ECDSA_PARAMS, CBuffer(c.curve, static_cast<int>(c.length)));
        priv.setBool(CKA_DERIVE, c.derive ? 1 : 0);
        EXPECT_EQ(CKeyMechanisms::ecPairSpecification(pub, priv), c.spec) << c.length << c.derive;
    }
}

// The padded block is a PKCS#1 type 2 encoding. For 16 value bytes and a 256-byte modulus it holds
// 00 02 at 0 and 1, nonzero padding at 2 to 238, a zero at 239 and the value at 240 to 255.
TEST(KeyMechanisms, RawRsaWrapBlocks)
{
    std::vector<unsigned char> value(16, 0xA5);
    CBuffer block(0);
    ASSERT_EQ(CKeyMechanisms::padForWrap(value.data(), 16, 256, block), CKR_OK);
    ASSERT_EQ(block.GetLength(), 256);
    const unsigned char* b = block.GetLPBYTE();
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0x02);
    // The first zero after the 02 marks the start of the value, so a stray zero in the padding,
    // say at index 100, would make 101 to 255 look like the value.
    for (int i = 2; i < 256 - 17; ++i)
        ASSERT_NE(b[i], 0x00) << i;
    EXPECT_EQ(b[256 - 17], 0x00);
    EXPECT_EQ(std::vector<unsigned char>(b + 256 - 16, b + 256), value);

    CBuffer back(0);
    // b points into block, so this has to come before the padForWrap calls below, which fill the
    // same block again.
    CKeyMechanisms::unpadUnwrapped(b, 256, 256, back);
    EXPECT_EQ(std::vector<unsigned char>(back.GetLPBYTE(), back.GetLPBYTE() + back.GetLength()), value);

    // Room for the value and 11 bytes of padding, and no more.
    std::vector<unsigned char> longest(245, 1);
    // The 11 bytes are 00 02, at least eight padding bytes and the zero separator. 245 + 11 is
    // exactly 256; 246 would leave only seven padding bytes.
    EXPECT_EQ(CKeyMechanisms::padForWrap(longest.data(), 245, 256, block), CKR_OK);
    std::vector<unsigned char> tooLong(246, 1);
    EXPECT_EQ(CKeyMechanisms::padForWrap(tooLong.data(), 246, 256, block), CKR_KEY_SIZE_RANGE);
    // Here the modulus is shorter than the 11 bytes themselves; 8 - 11 in unsigned arithmetic
    // would wrap to a huge room, so the limit must hold for this case too.
    EXPECT_EQ(CKeyMechanisms::padForWrap(value.data(), 16, 8, block), CKR_KEY_SIZE_RANGE);

    // A block that is no type 2 encoding: its leading zeros go when it has
    // the modulus length, nothing goes otherwise.
    std::vector<unsigned char> raw(256, 0x00);
    // The nonzero bytes at 250 and 255 bracket four zeros. Dropping the 250 leading zeros leaves
    // indices 250 to 255, six bytes, as the inner zeros are part of the value.
    raw[250] = 7;
    raw[255] = 9;
    CKeyMechanisms::unpadUnwrapped(raw.data(), 256, 256, back);
    EXPECT_EQ(back.GetLength(), 6);
    // The same data declared one byte shorter than the modulus: the final 9 falls outside and the
    // 250 leading zeros now count as content.
    CKeyMechanisms::unpadUnwrapped(raw.data(), 255, 256, back);
    EXPECT_EQ(back.GetLength(), 255);
}

} // namespace
