/*
 * Tests the attribute certificate decoder on DER assembled by hand, so that every field has a
 * known encoding. Small writers nest tag, length and content into a full certificate, and the
 * builder also returns the holder and issuer bytes for comparison. The tests decode it and walk
 * from the certificate to its info, holder, issuer, validity, attributes and extensions. Others
 * feed broken encodings, where the accessors must give empty answers, or check serial numbers,
 * times and X.500 names on their own.
 */
#include "P15Objects/AttributeCertificate/AttributeCertificate.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <string>
#include <vector>

namespace
{
typedef std::vector<unsigned char> Bytes8;

// A DER writer just big enough to hand-build attribute certificates.
Bytes8 tlv(unsigned char tag, const Bytes8& content)
{
    Bytes8 out{tag};
    size_t n = content.size();
    // Lengths below 128 take one byte; longer ones take 0x81 and one byte, or 0x82 and two bytes.
    // A content of 300 bytes gives 82 01 2C. DER demands the shortest form, and content here must
    // stay below 65536 bytes.
    if (n < 0x80)
    {
        out.push_back(static_cast<unsigned char>(n));
    }
    else if (n < 0x100)
    {
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(n));
    }
    else
    {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Joins encoded elements in the order given, which is also their order inside the enclosing
// SEQUENCE.
Bytes8 cat(std::initializer_list<Bytes8> parts)
{
    Bytes8 out;
    for (const Bytes8& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes8 text(const std::string& s)
{
    return Bytes8(s.begin(), s.end());
}

Bytes8 oid(const char* dotted)
{
    // The 1 makes OpenSSL accept dotted numbers only, not names. Encoding into a null pointer
    // makes OpenSSL allocate the buffer, which is why it is freed here; the bytes include tag and
    // length.
    ASN1_OBJECT* o = OBJ_txt2obj(dotted, 1);
    unsigned char* der = nullptr;
    int len = i2d_ASN1_OBJECT(o, &der);
    Bytes8 out(der, der + len);
    OPENSSL_free(der);
    ASN1_OBJECT_free(o);
    return out;
}

// DER of a distinguished name given as (short name, value) pairs.
Bytes8 name(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    X509_NAME* n = X509_NAME_new();
    // Position -1 with set 0 appends each entry as its own relative name, so the DER keeps the
    // order of the list, even for repeated types.
    for (const auto& e : entries)
        X509_NAME_add_entry_by_txt(n, e.first, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(e.second), -1, -1, 0);
    unsigned char* der = nullptr;
    int len = i2d_X509_NAME(n, &der);
    Bytes8 out(der, der + len);
    OPENSSL_free(der);
    X509_NAME_free(n);
    return out;
}

Bytes8 directoryName(const Bytes8& dn)
{
    return tlv(0xA4, dn); // GeneralName [4], explicit because Name is a CHOICE
}

const Bytes8 kSha256Rsa = tlv(0x30, cat({oid("1.2.840.113549.1.1.11"), Bytes8{0x05, 0x00}}));

// Keeps the holder and issuer encodings next to the certificate that contains them, so a test can
// check that the decoder hands back exactly those bytes.
struct Built
{
    Bytes8 der, holder, issuerNames;
};

// The issuer goes into the certificate as given, while issuerNames is only passed through for
// comparison: the two differ when the issuer is wrapped in a v2Form.
Built buildCertificate(const Bytes8& holder, const Bytes8& issuer, const Bytes8& issuerNames)
{
    // Both ends are the same second, the later one with a fraction, so decoding shows whether the
    // fraction disturbs the text.
    Bytes8 validity =
        tlv(0x30, cat({tlv(0x18, text("20240131235959Z")), tlv(0x18, text("20240131235959.250Z"))}));
    // The role name sits in an explicit [1] because GeneralName is a CHOICE, and the URI inside it
    // is the implicit [6].
    Bytes8 role =
        tlv(0x30, cat({oid("2.5.4.72"), tlv(0x31, tlv(0x30, tlv(0xA1, tlv(0x86, text("urn:admin")))))}));
    Bytes8 group = tlv(0x30, cat({oid("1.3.6.1.5.5.7.10.4"), tlv(0x31, tlv(0x0C, text("staff")))}));
    Bytes8 critical =
        tlv(0x30, cat({oid("2.5.29.55"), Bytes8{0x01, 0x01, 0xFF}, tlv(0x04, Bytes8{0x05, 0x00})}));
    // The critical flag is left out here, since DER omits a value equal to its default, which is
    // false.
    Bytes8 plain = tlv(0x30, cat({oid("2.5.29.56"), tlv(0x04, Bytes8{0x05, 0x00})}));
    // The order is fixed by the standard: version, holder, issuer, signature algorithm, serial
    // number, validity, attributes, extensions. The version value 1 means v2.
    Bytes8 info = tlv(0x30, cat({Bytes8{0x02, 0x01, 0x01}, holder, issuer, kSha256Rsa,
                                 Bytes8{0x02, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05}, validity,
                                 tlv(0x30, cat({role, group})), tlv(0x30, cat({critical, plain}))}));
    // The first content byte of a BIT STRING counts unused bits. It is 0 here and is not part of
    // the signature, so the decoder should return just the four bytes after it.
    Bytes8 der = tlv(0x30, cat({info, kSha256Rsa, tlv(0x03, Bytes8{0x00, 0xDE, 0xAD, 0xBE, 0xEF})}));
    return Built{der, holder, issuerNames};
}

Built entityNameCertificate()
{
    Bytes8 holderName = directoryName(name({{"C", "FR"}, {"O", "Example"}, {"CN", "Alice Martin"}}));
    Bytes8 holder = tlv(0x30, tlv(0xA1, holderName)); // entityName [1] IMPLICIT GeneralNames
    Bytes8 issuerNames = tlv(0x30, directoryName(name({{"O", "Example"}, {"CN", "Attribute Authority"}})));
    Bytes8 issuer = tlv(0xA0, issuerNames); // v2Form [0] IMPLICIT: its issuerName comes first
    return buildCertificate(holder, issuer, issuerNames);
}

TEST(AttributeCertificate, DecodesHolderIssuerSerialAndAttributes)
{
    Built b = entityNameCertificate();
    AttributeCertificate ac(b.der);
    ASSERT_TRUE(ac.isValid());
    EXPECT_EQ(ac.getValue(), b.der);
    EXPECT_EQ(ac.getSignature(), (Bytes8{0xDE, 0xAD, 0xBE, 0xEF}));

    AttributeCertificateInfo info = ac.getInfo();
    ASSERT_FALSE(info.isNull());
    EXPECT_EQ(info.getVersion(), 1);
    ACHolder holder = info.getHolder();
    EXPECT_EQ(holder.getValue(), b.holder);
    // The label is the common name alone, while the first entry is the whole name on one line.
    EXPECT_EQ(holder.getHolderEntityName().getLabel(), "Alice Martin");
    EXPECT_EQ(holder.getHolderEntityName().getFirstEntry(), "/C=FR/O=Example/CN=Alice Martin");
    EXPECT_TRUE(holder.getHolderBaseCertId().isNull());
    EXPECT_TRUE(holder.getHolderObjectDigestInfo().isNull());

    // The issuer value is the GeneralNames without the v2Form wrapper around it.
    EXPECT_EQ(info.getIssuerValue(), b.issuerNames);
    EXPECT_EQ(info.getIssuer().getLabel(), "Attribute Authority");
    // The serial is the five-byte number 0x0102030405. The numeric form keeps its low 32 bits,
    // 0x02030405, while the string form gives the full value in decimal.
    EXPECT_EQ(info.getSerial(), 0x02030405u);
    EXPECT_EQ(info.getSerialString(), "4328719365");
    EXPECT_EQ(info.getSignature().getOidStr(), "1.2.840.113549.1.1.11");

    ACValidity validity = info.getValidity();
    EXPECT_EQ(validity.getNotBefore(), "2024-01-31 23:59:59");
    EXPECT_EQ(validity.getNotAfter(), "2024-01-31 23:59:59");

    ASSERT_EQ(info.countAttributes(), 2);
    std::vector<ACAttribute> attrs = info.getAttributes();
    ASSERT_EQ(attrs.size(), 2u);
    EXPECT_EQ(attrs[0].getOid().getOidStr(), "2.5.4.72");
    EXPECT_EQ(attrs[1].getOid().getOidStr(), "1.3.6.1.5.5.7.10.4");
    // The attribute returned is a copy that the caller must free. Indexes start at 0, so with two
    // attributes index 2 is past the end and gives null.
    X509_ATTRIBUTE* copy = info.getX509Attribute(1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(X509_ATTRIBUTE_count(copy), 1);
    X509_ATTRIBUTE_free(copy);
    EXPECT_EQ(info.getX509Attribute(2), nullptr);

    std::vector<ACExtension> exts = info.getExtensions();
    ASSERT_EQ(exts.size(), 2u);
    EXPECT_TRUE(exts[0].isCritical());
    EXPECT_FALSE(exts[1].isCritical());
    EXPECT_EQ(exts[0].getOid().getOidStr(), "2.5.29.55");
    EXPECT_EQ(exts[1].getValue(), (Bytes8{0x05, 0x00}));

    // Copies are deep: the original outlives them and vice versa.
    AttributeCertificate copyAc(ac);
    {
        // The scratch object is destroyed at the end of this block. Had the assignment shared its
        // data with copyAc, the read after the block would touch freed memory.
        AttributeCertificate scratch;
        scratch = copyAc;
        EXPECT_TRUE(scratch.isValid());
    }
    EXPECT_EQ(copyAc.getInfo().getHolder().getValue(), b.holder);
}

TEST(AttributeCertificate, BaseCertificateHolderAndV1Issuer)
{
    Bytes8 caName = name({{"O", "Example"}, {"CN", "Issuing CA"}});
    // The holder is named by its certificate's issuer and serial instead of by its own name: [0]
    // holds the issuer names and the INTEGER 0x2A, which is 42.
    Bytes8 baseId = tlv(0xA0, cat({tlv(0x30, directoryName(caName)), Bytes8{0x02, 0x01, 0x2A}}));
    Bytes8 holder = tlv(0x30, baseId);
    Bytes8 issuerNames = tlv(0x30, directoryName(name({{"CN", "Old Style AA"}})));
    Built b = buildCertificate(holder, issuerNames, issuerNames); // v1Form: plain GeneralNames

    AttributeCertificate ac(b.der);
    ASSERT_TRUE(ac.isValid());
    AttributeCertificateInfo info = ac.getInfo();
    ACHolder h = info.getHolder();
    EXPECT_EQ(h.getValue(), holder);
    IssuerSerial base = h.getHolderBaseCertId();
    ASSERT_FALSE(base.isNull());
    EXPECT_EQ(base.getIssuer().getLabel(), "Issuing CA");
    EXPECT_EQ(base.getSerial(), 42);
    EXPECT_EQ(base.getSerialString(), "42");
    // The optional issuer unique identifier was not encoded, and that reads as empty.
    EXPECT_TRUE(base.getIssuerUid().empty());
    // No entity name: empty answers rather than failures.
    EXPECT_TRUE(h.getHolderEntityName().isNull());
    EXPECT_EQ(h.getHolderEntityName().getLabel(), "");
    EXPECT_TRUE(h.getHolderEntityName().getValue().empty());
    EXPECT_EQ(info.getIssuerValue(), issuerNames);
    EXPECT_EQ(info.getIssuer().getLabel(), "Old Style AA");
}

TEST(AttributeCertificate, MalformedBytesAreRefusedSafely)
{
    Bytes8 good = entityNameCertificate().der;
    // The last entry is well formed but a SET, where a certificate must be a SEQUENCE.
    std::vector<Bytes8> bad = {
        Bytes8(),
        Bytes8(good.begin(), good.end() - 1),             // truncated
        Bytes8(good.begin(), good.begin() + 4),           // header only
        Bytes8{0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x30}, // header claims far more than the buffer
        Bytes8{0x31, 0x00},
    };
    // A length one past the real end.
    ASSERT_EQ(good[1], 0x82);
    Bytes8 overlong = good;
    // Bytes 2 and 3 hold the outer length, high byte first. That is true only for the 0x82 form,
    // which the assertion above makes sure of.
    unsigned claimed = ((good[2] << 8) | good[3]) + 1;
    overlong[2] = static_cast<unsigned char>(claimed >> 8);
    overlong[3] = static_cast<unsigned char>(claimed);
    bad.push_back(overlong);

    // A refused input still returns its own bytes from getValue. Its info is null, and each
    // accessor called on that info, including the chained ones, must answer with an empty value or
    // 0.
    for (const Bytes8& der : bad)
    {
        AttributeCertificate ac(der);
        EXPECT_FALSE(ac.isValid());
        EXPECT_EQ(ac.getValue(), der);
        AttributeCertificateInfo info = ac.getInfo();
        EXPECT_TRUE(info.isNull());
        EXPECT_TRUE(info.getHolder().getValue().empty());
        EXPECT_EQ(info.getHolder().getHolderEntityName().getLabel(), "");
        EXPECT_TRUE(info.getIssuerValue().empty());
        EXPECT_EQ(info.getSerial(), 0u);
        EXPECT_EQ(info.countAttributes(), 0);
        EXPECT_TRUE(info.getExtensions().empty());
    }
}

// Serials that fit in 64 bits are cut to their low 32 bits, and larger ones give 0xFFFFFFFF. The
// third case has a leading 00 that only keeps the number positive, leaving eight bytes and the
// result 0x11223344; the fourth has nine significant bytes and is too large.
TEST(AttributeCertificate, SerialNumberLimits)
{
    struct
    {
        Bytes8 integer;
        uint32_t serial;
    } cases[] = {
        {{0x02, 0x01, 0x00}, 0},
        {{0x02, 0x04, 0x01, 0x02, 0x03, 0x04}, 0x01020304u},
        {{0x02, 0x09, 0x00, 0xFF, 0xEE, 0xDD, 0xCC, 0x11, 0x22, 0x33, 0x44}, 0x11223344u},
        {{0x02, 0x09, 0x01, 0xFF, 0xEE, 0xDD, 0xCC, 0x11, 0x22, 0x33, 0x44}, 0xFFFFFFFFu},
    };
    for (const auto& c : cases)
    {
        ASN1_INTEGER* i = nullptr;
        const unsigned char* p = c.integer.data();
        i = d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(c.integer.size()));
        ASSERT_NE(i, nullptr);
        ASN1_ATTRIBUTE_CERTIFICATE_INFO* raw = ASN1_ATTRIBUTE_CERTIFICATE_INFO_new();
        // A new info structure comes with its own serial number, which has to be freed before the
        // pointer is replaced or it would leak. The structure owns the new integer from then on.
        ASN1_INTEGER_free(raw->serialNumber);
        raw->serialNumber = i;
        AttributeCertificateInfo info(raw);
        EXPECT_EQ(info.getSerial(), c.serial);
    }
}

// The text is stored without a format check, and the caller frees the result.
ASN1_TIME* makeTime(int type, const char* s)
{
    ASN1_TIME* t = ASN1_STRING_type_new(type);
    ASN1_STRING_set(t, s, -1);
    return t;
}

TEST(ACValidity, TimesToSecondsAndText)
{
    struct
    {
        int type;
        const char* value;
        const char* formatted;
        long usec;
    } cases[] = {
        {V_ASN1_GENERALIZEDTIME, "20240131235959Z", "2024-01-31 23:59:59", 0},
        {V_ASN1_GENERALIZEDTIME, "20240131235959.250Z", "2024-01-31 23:59:59", 250000},
        {V_ASN1_GENERALIZEDTIME, "20240131235959.5Z", "2024-01-31 23:59:59", 5000},
        {V_ASN1_UTCTIME, "691231235959Z", "2069-12-31 23:59:59", 0},
        {V_ASN1_UTCTIME, "700101000000Z", "1970-01-01 00:00:00", 0},
    };
    for (const auto& c : cases)
    {
        ASN1_TIME* t = makeTime(c.type, c.value);
        struct timeval tv = ACValidity::asn1TimeToTv(t);
        char buf[64];
        // The fraction does not appear in the text and is checked separately as microseconds: .250
        // gives 250000.
        ASSERT_GT(ACValidity::formatTime(tv.tv_sec, tv.tv_usec, buf, sizeof(buf)), 0);
        EXPECT_STREQ(buf, c.formatted) << c.value;
        EXPECT_EQ(tv.tv_usec, c.usec) << c.value;
        ASN1_TIME_free(t);
    }
    // A null time and a time without text both give 0 seconds.
    EXPECT_EQ(ACValidity::asn1TimeToTv(nullptr).tv_sec, 0);
    ASN1_TIME* empty = ASN1_STRING_type_new(V_ASN1_GENERALIZEDTIME);
    EXPECT_EQ(ACValidity::asn1TimeToTv(empty).tv_sec, 0);
    ASN1_TIME_free(empty);
}

TEST(X509Name, OidAndEntries)
{
    // OBJ_nid2obj returns an entry of OpenSSL's built-in table, so the wrapper is handed a
    // duplicate.
    ObjectIdentifier cn(OBJ_nid2obj(NID_commonName) ? OBJ_dup(OBJ_nid2obj(NID_commonName)) : nullptr);
    EXPECT_EQ(cn.getOidStr(), "2.5.4.3");
    EXPECT_EQ(cn.getName(), "CN");
    EXPECT_EQ(cn.getLongName(), "commonName");
    EXPECT_EQ(cn.getNid(), 13);
    // An identifier unknown to OpenSSL has NID 0, but its dotted form is still available.
    ObjectIdentifier unknown(OBJ_txt2obj("1.2.3.4.5.6.7", 1));
    EXPECT_EQ(unknown.getNid(), 0);
    EXPECT_EQ(unknown.getOidStr(), "1.2.3.4.5.6.7");

    Bytes8 der = name({{"C", "FR"}, {"OU", "Sales"}, {"OU", "North"}, {"CN", "Bob"}});
    // d2i moves the pointer past what it has read, so a separate variable is used and set again
    // before the second name.
    const unsigned char* p = der.data();
    X509Name n(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
    EXPECT_EQ(n.getValue(), der);
    // A type that occurs twice returns both values in the order of the name.
    EXPECT_EQ(n.getEntries(X509Name::OrganizationalUnitName), (std::vector<std::string>{"Sales", "North"}));
    auto all = n.getEntries();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].first.getName(), "C");
    EXPECT_EQ(all[3].second, "Bob");
    EXPECT_TRUE(n.getEntries(X509Name::EmailAddress).empty());

    Bytes8 noCn = name({{"O", "Only Org"}});
    p = noCn.data();
    X509Name org(d2i_X509_NAME(nullptr, &p, static_cast<long>(noCn.size())));
    // A name without a common name has an empty label; the organisation does not take its place.
    EXPECT_EQ(org.getLabel(), "");
}
} // namespace
