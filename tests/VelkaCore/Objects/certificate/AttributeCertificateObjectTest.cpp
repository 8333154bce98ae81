/*
 * Assembles attribute certificates byte by byte, loads them into CAttributeCertificate and reads
 * the resulting attributes back. The helpers build on one another: encoded elements are wrapped
 * and joined into a certificate whose holder, issuer and serial each test chooses. The tests check
 * which attributes are filled from the certificate, what stays when a new value cannot be decoded,
 * and which attributes may be changed afterwards.
 */
#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CAttributeCertificate.h"
#include "TestHex.h"
#include "Toolbox/Win32Status.h"

#include <gtest/gtest.h>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace
{
using velkatest::Bytes;

Bytes tlv(unsigned char tag, const Bytes& content)
{
    Bytes out{tag};
    size_t n = content.size();
    // DER wants the shortest length form: one byte below 0x80, 0x81 and one byte up to 0xFF, 0x82
    // and two bytes above. A content of 300 bytes (0x12C) gives 82 01 2C. Two length bytes reach
    // to 0xFFFF, so longer content must not be passed in.
    if (n >= 0x100)
    {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
    }
    else if (n >= 0x80)
    {
        out.push_back(0x81);
    }
    out.push_back(static_cast<unsigned char>(n));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes name(const char* cn)
{
    X509_NAME* n = X509_NAME_new();
    X509_NAME_add_entry_by_txt(n, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Velka"), -1, -1,
                               0);
    // Without a common name the result still holds the organization, so it is a valid name that
    // offers nothing for a label.
    if (cn != nullptr)
        X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1,
                                   0);
    unsigned char* der = nullptr;
    // With a null pointer passed in, i2d_X509_NAME allocates the output itself, so the buffer has
    // to be released with OPENSSL_free once it is copied.
    int len = i2d_X509_NAME(n, &der);
    Bytes out(der, der + len);
    OPENSSL_free(der);
    X509_NAME_free(n);
    return out;
}

// Already a complete element with tag and length, so it is inserted without tlv, both inside the
// signed part and again next to the signature.
const Bytes kAlgorithm{0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                       0xF7, 0x0D, 0x01, 0x01, 0x0B, 0x05, 0x00};
const Bytes kRoleOid{0x06, 0x03, 0x55, 0x04, 0x48};

// An attribute certificate with the given holder, v2 issuer and serial.
Bytes attributeCertificate(const Bytes& holder, const Bytes& issuerNames, const Bytes& serial)
{
    Bytes validity = tlv(
        0x30,
        cat({tlv(0x18, Bytes{'2', '0', '2', '4', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}),
             tlv(0x18, Bytes{'2', '0', '3', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'})}));
    Bytes attrs = tlv(
        0x30, tlv(0x30, cat({kRoleOid, tlv(0x31, tlv(0x30, tlv(0xA1, tlv(0x86, Bytes{'u', 'r', 'n'}))))})));
    // The decoder finds these fields by position and tag, so their order must stay. The holder
    // arrives fully encoded, but the serial is bare content that gets its tag here; its first byte
    // must be below 0x80 or the number would be negative.
    Bytes info = tlv(0x30, cat({Bytes{0x02, 0x01, 0x01}, holder, tlv(0xA0, issuerNames), kAlgorithm,
                                tlv(0x02, serial), validity, attrs}));
    // The signature is a bit string holding one zero byte; the tests need the structure to decode,
    // not the signature to verify.
    return tlv(0x30, cat({info, kAlgorithm, Bytes{0x03, 0x02, 0x00, 0x00}}));
}

Bytes attr(CCryptoObject& o, unsigned int type)
{
    // A missing attribute and an empty one both come back as an empty vector, so comparisons with
    // an empty value cannot tell them apart.
    CAttribute* a = o.getAttribute(type);
    if (a == nullptr)
        return Bytes();
    CBuffer b(0);
    a->asBuffer(b);
    return Bytes(b.GetLPBYTE(), b.GetLPBYTE() + b.GetLength());
}

CBuffer buf(const Bytes& b)
{
    return CBuffer(b.data(), static_cast<int>(b.size()));
}

std::string label(CCryptoObject& o)
{
    Bytes b = attr(o, CKA_LABEL);
    return std::string(b.begin(), b.end());
}

// Initialized before main runs, so OpenSSL is already used at that point.
const Bytes kIssuerNames = tlv(0x30, tlv(0xA4, name("Attribute Authority")));

TEST(AttributeCertificateObject, FillsOwnerIssuerSerialAndLabel)
{
    Bytes holder = tlv(0x30, tlv(0xA1, tlv(0xA4, name("Alice Martin"))));
    Bytes der = attributeCertificate(holder, kIssuerNames, Bytes{0x01, 0x02, 0x03, 0x04});
    CAttributeCertificate ac(nullptr);
    ac.setValue(buf(der));
    EXPECT_EQ(attr(ac, CKA_VALUE), der);
    EXPECT_EQ(attr(ac, CKA_OWNER), holder);
    EXPECT_EQ(attr(ac, CKA_AC_ISSUER), kIssuerNames);
    // The serial fills the first four of eight bytes, the rest is zero. Shorter serials are padded
    // on the left within those four: 05 becomes 0, 0, 0, 5 in the next test.
    EXPECT_EQ(attr(ac, CKA_SERIAL_NUMBER), (Bytes{0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0}));
    EXPECT_EQ(label(ac), "Alice Martin");
    CBuffer value(0);
    ac.getValue(value);
    EXPECT_EQ(value.GetLength(), static_cast<int>(der.size()));
}

TEST(AttributeCertificateObject, HolderWithoutEntityNameKeepsLabel)
{
    // This holder is identified by the issuer and serial of another certificate, so there is no
    // name to take a label from and the existing label has to survive.
    Bytes baseId = tlv(0xA0, cat({tlv(0x30, tlv(0xA4, name("Issuing CA"))), Bytes{0x02, 0x01, 0x07}}));
    Bytes holder = tlv(0x30, baseId);
    Bytes der = attributeCertificate(holder, kIssuerNames, Bytes{0x05});
    CAttributeCertificate ac(nullptr);
    ac.setLabel(buf(Bytes{'k', 'e', 'p', 't'}));
    ac.setValue(buf(der));
    EXPECT_EQ(attr(ac, CKA_OWNER), holder);
    EXPECT_EQ(label(ac), "kept");
    EXPECT_EQ(attr(ac, CKA_SERIAL_NUMBER), (Bytes{0, 0, 0, 5, 0, 0, 0, 0}));

    // An entity name without a common name gives an empty label.
    Bytes noCn = tlv(0x30, tlv(0xA1, tlv(0xA4, name(nullptr))));
    CAttributeCertificate other(nullptr);
    other.setLabel(buf(Bytes{'x'}));
    other.setValue(buf(attributeCertificate(noCn, kIssuerNames, Bytes{0x05})));
    // Unlike a holder without any entity name, this one does replace the label, with an empty
    // value.
    EXPECT_EQ(label(other), "");
}

TEST(AttributeCertificateObject, UndecodableOrEmptyValueChangesNothingElse)
{
    Bytes holder = tlv(0x30, tlv(0xA1, tlv(0xA4, name("Alice Martin"))));
    Bytes good = attributeCertificate(holder, kIssuerNames, Bytes{0x01});
    CAttributeCertificate ac(nullptr);
    ac.setValue(buf(good));

    // Cutting the end leaves an outer header that announces two bytes more than are present.
    Bytes truncated(good.begin(), good.end() - 2);
    // The outer header claims one byte more than there is.
    Bytes overlong = good;
    ASSERT_TRUE(good[1] == 0x81 || good[1] == 0x82);
    // Index of the lowest length byte: 2 after 0x81, 3 after 0x82.
    size_t last = good[1] == 0x81 ? 2 : 3;
    unsigned int claimed = (good[1] == 0x81 ? good[2] : (good[2] << 8) | good[3]) + 1;
    // In the two-byte form both bytes are written back, because adding one can carry: 0x01FF
    // becomes 0x0200.
    overlong[last] = static_cast<unsigned char>(claimed);
    if (last == 3)
        overlong[2] = static_cast<unsigned char>(claimed >> 8);
    for (const Bytes& bad : {truncated, overlong, Bytes()})
    {
        ac.setValue(buf(bad));
        // The raw bytes are stored even when they cannot be decoded, while owner, issuer and label
        // keep the state of the last good certificate. The same object goes through all three
        // cases, so each one starts from what the previous one left.
        EXPECT_EQ(attr(ac, CKA_VALUE), bad);
        EXPECT_EQ(attr(ac, CKA_OWNER), holder);
        EXPECT_EQ(attr(ac, CKA_AC_ISSUER), kIssuerNames);
        EXPECT_EQ(label(ac), "Alice Martin");
    }
}

TEST(AttributeCertificateObject, AttributeRules)
{
    Bytes holder = tlv(0x30, tlv(0xA1, tlv(0xA4, name("Bob"))));
    Bytes der = attributeCertificate(holder, kIssuerNames, Bytes{0x2A});
    // The entry points into der instead of holding a copy, so der has to stay alive and unchanged
    // until initialize has read it.
    CK_ATTRIBUTE list[] = {{CKA_VALUE, der.data(), der.size()}};
    CTemplate values(list, 1);
    CAttributeCertificate ac(nullptr);
    ASSERT_EQ(ac.initialize(values), 0u);
    EXPECT_EQ(attr(ac, CKA_OWNER), holder);
    EXPECT_EQ(ac.getObjectClass(), CKO_CERTIFICATE);
    unsigned long type = 0;
    // Goes in as the size of the buffer, so it must be set before the call.
    unsigned int length = sizeof(type);
    ASSERT_EQ(ac.getAttributeValue(CKA_CERTIFICATE_TYPE, &type, &length), 0u);
    EXPECT_EQ(type, CKC_X_509_ATTR_CERT);
    EXPECT_EQ(ac.getAttributeValue(CKA_MODULUS, &type, &length), ERROR_INVALID_DATA);

    Bytes one{1};
    // While the object is modifiable, value, serial, issuer and type are refused with 16, CKA_ID
    // with 18, and the three entries with 0 are accepted.
    struct
    {
        unsigned int type;
        unsigned int status;
    } rules[] = {
        {CKA_VALUE, 16},     {CKA_SERIAL_NUMBER, 16}, {CKA_AC_ISSUER, 16}, {CKA_CERTIFICATE_TYPE, 16},
        {CKA_ATTR_TYPES, 0}, {CKA_OWNER, 0},          {CKA_LABEL, 0},      {CKA_ID, 18}};
    for (const auto& r : rules)
        EXPECT_EQ(ac.setAttribute(CAttribute(r.type, one.data(), 1)), r.status) << std::hex << r.type;
    ac.setModifiable(0);
    // CKA_ATTR_TYPES was accepted in the loop just before, so this refusal comes from the
    // modifiable flag alone.
    EXPECT_EQ(ac.setAttribute(CAttribute(CKA_ATTR_TYPES, one.data(), 1)), CKR_ATTRIBUTE_READ_ONLY);

    CAttributeCertificate* copy = dynamic_cast<CAttributeCertificate*>(ac.clone());
    ASSERT_NE(copy, nullptr);
    // The loop replaced the owner with a single byte. The copy shows that byte and not the holder
    // from the certificate, so clone carries over the current attributes rather than decoding the
    // value again.
    EXPECT_EQ(attr(*copy, CKA_OWNER), Bytes{1});
    EXPECT_EQ(attr(*copy, CKA_VALUE), der);
    // The caller owns what clone returns.
    delete copy;
}
} // namespace
