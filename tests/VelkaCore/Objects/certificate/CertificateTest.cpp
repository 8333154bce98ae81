/*
 * Checks how CCertificate decodes DER and turns it into PKCS #11 attributes. Most tests build a
 * certificate with CTestCertificates, pass it in through setValue or a template, and compare the
 * derived ID, names, serial, label and dates with values computed by libcrypto. Other tests call
 * the decoding methods directly with a pointer and a length, including truncated and overlong
 * input. The last ones cover the sharing of decoded certificates, the rules for changing
 * attributes, and cloning.
 */
#include "CTestCertificates.h"
#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CCertificate.h"
#include "TestHex.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using velkatest::Bytes;
typedef CTestCertificates::Spec Spec;

CBuffer buf(const Bytes& b)
{
    return CBuffer(b.data(), static_cast<int>(b.size()));
}

CBuffer buf(const std::string& s)
{
    return CBuffer(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
}

Bytes bytes(const CBuffer& b)
{
    return Bytes(b.GetLPBYTE(), b.GetLPBYTE() + b.GetLength());
}

std::string text(const CBuffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.GetLPBYTE()), b.GetLength());
}

// An absent attribute and an empty one both come back as an empty vector, so an empty() check
// cannot tell them apart.
Bytes attr(CCryptoObject& o, unsigned int type)
{
    CAttribute* a = o.getAttribute(type);
    if (a == nullptr)
        return Bytes();
    CBuffer b(0);
    a->asBuffer(b);
    return bytes(b);
}

Bytes sha1(const Bytes& data)
{
    Bytes out(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), out.data());
    return out;
}

// Reads the structure as raw characters, year then month then day, which gives text such as
// "19700101" without a terminator.
std::string date(const _CRYPTO_DATE& d)
{
    return std::string(reinterpret_cast<const char*>(&d), sizeof(d));
}

// A certificate whose attributes-from-certificate setting is on.
class CCertificateFromCert : public CCertificate
{
public:
    // The setting is a member of the base class, so a subclass can turn it on without any
    // configuration.
    CCertificateFromCert() : CCertificate(nullptr) { m_attributesFromCertificate = 1; }
};

TEST(Certificate, RsaCertificateDerivesIdIssuerSubjectSerialAndLabel)
{
    Spec spec;
    spec.subject = {{"C", "FR"}, {"O", "Velka"}, {"CN", "Alice Martin"}};
    // DER stores 255 as 00 FF, because a leading FF alone would read as negative. The attribute is
    // expected to hold just FF, without that sign byte.
    spec.serial = {0x00, 0xFF};
    Bytes der = CTestCertificates::make(spec);

    CCertificate cert(nullptr);
    cert.setValue(buf(der));
    EXPECT_EQ(attr(cert, CKA_VALUE), der);
    EXPECT_EQ(cert.getSize(), der.size());
    // The ID derived for an RSA certificate is the SHA-1 of the modulus bytes, taken without a
    // leading zero.
    EXPECT_EQ(attr(cert, CKA_ID), sha1(CTestCertificates::rsaModulus()));
    EXPECT_EQ(attr(cert, CKA_ISSUER), CTestCertificates::caName());
    EXPECT_EQ(attr(cert, CKA_SUBJECT), CTestCertificates::nameDer(spec.subject));
    EXPECT_EQ(attr(cert, CKA_SERIAL_NUMBER), (Bytes{0xFF}));
    // The temporary vectors live until the end of the full expression, so the pointer stays valid
    // while CBuffer is built.
    EXPECT_EQ(text(CBuffer(attr(cert, CKA_LABEL).data(), static_cast<int>(attr(cert, CKA_LABEL).size()))),
              "Alice Martin");
    CBuffer id(0);
    cert.getID(id);
    EXPECT_EQ(bytes(id), sha1(CTestCertificates::rsaModulus()));

    CBuffer modulus(0), exponent(0), cn(0);
    cert.getModulus(modulus);
    EXPECT_EQ(bytes(modulus), CTestCertificates::rsaModulus());
    cert.getPublicExponent(exponent);
    EXPECT_EQ(bytes(exponent), (Bytes{0x01, 0x00, 0x01}));
    cert.getCommonName(cn, der.data(), static_cast<unsigned int>(der.size()));
    EXPECT_EQ(text(cn), "Alice Martin");

    // The raw modulus form reports the length and writes only into a big enough buffer.
    unsigned char out[200];
    // The fill pattern reveals writes: with a length of 10 the call must report 128 and leave
    // out[0] at 0xAA.
    memset(out, 0xAA, sizeof(out));
    unsigned int length = 10;
    cert.getModulus(der.data(), static_cast<unsigned int>(der.size()), out, &length);
    EXPECT_EQ(length, 128u);
    EXPECT_EQ(out[0], 0xAA);
    // The length is both input and output, so the capacity has to be set again after the first
    // call changed it to 128.
    length = sizeof(out);
    cert.getModulus(der.data(), static_cast<unsigned int>(der.size()), out, &length);
    EXPECT_EQ(length, 128u);
    EXPECT_EQ(Bytes(out, out + 128), CTestCertificates::rsaModulus());

    // Selector 1 picks the issuer's common name. The caller owns the returned array and releases
    // it with delete[].
    char* issuerName = cert.getNameType(der.data(), static_cast<unsigned int>(der.size()), 1);
    ASSERT_NE(issuerName, nullptr);
    EXPECT_STREQ(issuerName, "Velka Test CA");
    delete[] issuerName;
    // The caller receives its own key reference and has to free it.
    EVP_PKEY* key = cert.getPublicKey(der.data(), static_cast<unsigned int>(der.size()));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
    EVP_PKEY_free(key);
    CBuffer point(0);
    cert.getECPoint(point);
    EXPECT_EQ(point.GetLength(), 0);
}

TEST(Certificate, ExplicitIdWinsOverModulus)
{
    Bytes der = CTestCertificates::make(Spec());
    CCertificate cert(nullptr);
    // The ID is set before the value, so deriving from the certificate has to leave an ID that is
    // already there.
    cert.setID(buf(Bytes{0x45}));
    cert.setValue(buf(der));
    EXPECT_EQ(attr(cert, CKA_ID), (Bytes{0x45}));
}

TEST(Certificate, EcCertificateKeepsIdAndAnswersPointAndCurve)
{
    Spec spec;
    spec.ec = true;
    Bytes der = CTestCertificates::make(spec);
    CCertificate cert(nullptr);
    cert.setValue(buf(der));
    // No ID is derived from an EC key, while the issuer is still filled in from the certificate.
    EXPECT_TRUE(attr(cert, CKA_ID).empty());
    EXPECT_EQ(attr(cert, CKA_ISSUER), CTestCertificates::caName());

    CBuffer point(0), params(0), modulus(0), exponent(0);
    cert.getECPoint(point);
    // An uncompressed P-256 point is 1 format byte, 0x04, plus two 32-byte coordinates.
    ASSERT_EQ(point.GetLength(), 65);
    EXPECT_EQ(point[0], 0x04);
    unsigned char expected[65];
    size_t n = 0;
    EVP_PKEY_get_octet_string_param(CTestCertificates::ecKey(), "encoded-pub-key", expected, sizeof(expected),
                                    &n);
    EXPECT_EQ(bytes(point), Bytes(expected, expected + n));
    cert.getECParams(params);
    // This is the DER object identifier of the P-256 curve: tag 06, length 08, then eight content
    // bytes.
    EXPECT_EQ(bytes(params), (Bytes{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}));

    cert.getModulus(modulus);
    EXPECT_EQ(modulus.GetLength(), 0);
    // Starting from 99 proves that the call writes 0 for a certificate without an RSA key, rather
    // than leaving the length alone.
    unsigned int length = 99;
    cert.getModulus(der.data(), static_cast<unsigned int>(der.size()), nullptr, &length);
    EXPECT_EQ(length, 0u);
    exponent.SetBuffer(buf(Bytes{0x07}));
    cert.getPublicExponent(exponent);
    EXPECT_EQ(bytes(exponent), (Bytes{0x07})); // left alone for non-RSA keys
}

// The rows pin the order of choice for a label: CN before OU, OU before O. With an empty subject
// the last e-mail address is taken, and a subject holding only a country gives the text "{null}".
TEST(Certificate, LabelRules)
{
    struct
    {
        std::vector<std::pair<std::string, std::string>> subject;
        std::vector<std::string> emails;
        const char* label;
    } cases[] = {
        {{{"C", "FR"}, {"O", "Only Org"}}, {}, "Only Org"},
        {{{"O", "Org"}, {"OU", "Unit"}}, {}, "Unit"},
        {{{"O", "Org"}, {"OU", "Unit"}, {"CN", "Name"}}, {"a@example.org"}, "Name"},
        {{}, {"first@example.org", "second@example.org"}, "second@example.org"},
        {{{"C", "FR"}}, {}, "{null}"},
    };
    for (const auto& c : cases)
    {
        Spec spec;
        spec.subject = c.subject;
        spec.emails = c.emails;
        CCertificate cert(nullptr);
        cert.setValue(buf(CTestCertificates::make(spec)));
        CBuffer label(0);
        cert.getLabel(label);
        EXPECT_EQ(text(label), c.label);
    }

    // A label set before stays.
    CCertificate labelled(nullptr);
    // The label has to be in place before setValue, which otherwise would take "Only Org" from the
    // subject.
    labelled.setLabel(buf(std::string("Mine")));
    Spec orgOnly;
    orgOnly.subject = {{"O", "Only Org"}};
    labelled.setValue(buf(CTestCertificates::make(orgOnly)));
    CBuffer label(0);
    labelled.getLabel(label);
    EXPECT_EQ(text(label), "Mine");

    // A UTF-16 label is stored folded.
    CCertificate wide(nullptr);
    // These bytes are "AB" in little-endian UTF-16. Folding drops the zero high bytes and leaves
    // 41 42.
    wide.setLabel(buf(Bytes{0x41, 0x00, 0x42, 0x00}));
    EXPECT_EQ(attr(wide, CKA_LABEL), (Bytes{0x41, 0x42}));
}

TEST(Certificate, AttributesFromCertificateSetting)
{
    Bytes der = CTestCertificates::make(Spec());
    // An empty DER SEQUENCE serves as a recognisable issuer that no generated certificate has.
    Bytes mine{0x30, 0x00};

    // With the setting off, a value that is already present stays and empty ones are filled from
    // the certificate. With it on, the certificate's issuer replaces the one set before.
    CCertificate off(nullptr);
    off.setIssuer(buf(mine));
    off.setValue(buf(der));
    EXPECT_EQ(attr(off, CKA_ISSUER), mine);
    EXPECT_EQ(attr(off, CKA_SUBJECT), CTestCertificates::nameDer(Spec().subject)); // was empty

    CCertificateFromCert on;
    on.setIssuer(buf(mine));
    on.setValue(buf(der));
    EXPECT_EQ(attr(on, CKA_ISSUER), CTestCertificates::caName());
}

TEST(Certificate, ValidityDates)
{
    // The first two rows use two-digit years: 70 and 99 are expected in the 1900s, 49 and 69 in
    // the 2000s. The last row uses GeneralizedTime, whose four-digit years are taken as they
    // stand, here 1950 and 2050.
    struct
    {
        bool generalized;
        const char* notBefore;
        const char* notAfter;
        const char* before;
        const char* after;
    } cases[] = {
        {false, "700101000000Z", "491231235959Z", "19700101", "20491231"},
        {false, "691231235959Z", "991231235959Z", "20691231", "19991231"},
        {true, "19500101000000Z", "20501231235959Z", "19500101", "20501231"},
    };
    for (const auto& c : cases)
    {
        Spec spec;
        spec.generalizedTime = c.generalized;
        spec.notBefore = c.notBefore;
        spec.notAfter = c.notAfter;
        CCertificate cert(nullptr);
        cert.setValue(buf(CTestCertificates::make(spec)));
        _CRYPTO_DATE nb = CAttribute::emptyDate(), na = CAttribute::emptyDate();
        cert.getDateNotBefore(nb);
        cert.getDateNotAfter(na);
        EXPECT_EQ(date(nb), c.before) << c.notBefore;
        EXPECT_EQ(date(na), c.after) << c.notAfter;
    }
}

TEST(Certificate, KeyUsageAndSmartCardLogon)
{
    Spec spec;
    // decipherOnly is bit 8 of the key usage BIT STRING, so it sits in the second content byte.
    // The list therefore also covers usages beyond the first byte, and the result is compared in
    // bit order.
    spec.keyUsage = "digitalSignature,nonRepudiation,keyEncipherment,decipherOnly";
    spec.smartCardLogon = true;
    Bytes der = CTestCertificates::make(spec);
    CCertificate cert(nullptr);
    cert.setValue(buf(der));
    std::vector<CCertificate::KeyUsage> usages = cert.getKeyUsage();
    EXPECT_EQ(usages, (std::vector<CCertificate::KeyUsage>{
                          CCertificate::digitalSignature, CCertificate::nonRepudiation,
                          CCertificate::keyEncipherment, CCertificate::decipherOnly}));
    EXPECT_TRUE(cert.isSmartCardLogonKeyUsage(der.data(), static_cast<unsigned int>(der.size())));

    Bytes plain = CTestCertificates::make(Spec());
    // The vector starts with an entry so that the check proves the call clears old content when
    // the certificate has no key usage extension.
    std::vector<CCertificate::KeyUsage> none{CCertificate::cRLSign};
    cert.getKeyUsageFromDER(none, plain.data(), static_cast<unsigned int>(plain.size()));
    EXPECT_TRUE(none.empty());
    // The object still holds the smart card certificate. The false result shows that the answer
    // comes from the bytes passed in, not from the stored value.
    EXPECT_FALSE(cert.isSmartCardLogonKeyUsage(plain.data(), static_cast<unsigned int>(plain.size())));
}

// The size is header plus content. 30 82 01 0A has a 4-byte header and 0x10A = 266 content bytes,
// so 270; 30 81 80 gives 3 + 128 = 131; 30 84 00 01 00 00 gives 6 + 65536 = 65542. An indefinite
// length (80), five length bytes (85) and a tag other than 30 give 0.
TEST(Certificate, CertificateSize)
{
    struct
    {
        Bytes der;
        unsigned int size;
    } cases[] = {
        {{0x30, 0x82, 0x01, 0x0A, 0x00}, 270},
        {{0x30, 0x80, 0x00}, 0},
        {{0x30, 0x85, 0x01, 0x01, 0x01, 0x01, 0x01}, 0},
        {{0x31, 0x03}, 0},
        {{0x30, 0x05}, 7},
        {{0x30, 0x81, 0x80}, 131},
        {{0x30, 0x84, 0x00, 0x01, 0x00, 0x00}, 65542},
    };
    // The form without a length reads just the header, so these arrays can be far shorter than the
    // size they announce.
    for (const auto& c : cases)
        EXPECT_EQ(CCertificate::getCertificateSize(c.der.data()), c.size);
    EXPECT_EQ(CCertificate::getCertificateSize(nullptr), 0u);

    // Bounded by the real length: the header and the whole value must fit.
    Bytes seven{0x30, 0x05, 1, 2, 3, 4, 5};
    // The sequence needs exactly 2 + 5 = 7 bytes. An eighth byte does not change the answer, and
    // six bytes are too few.
    EXPECT_EQ(CCertificate::getCertificateSize(seven.data(), 7), 7u);
    EXPECT_EQ(CCertificate::getCertificateSize(seven.data(), 8), 7u);
    EXPECT_EQ(CCertificate::getCertificateSize(seven.data(), 6), 0u);
    // 82 announces two length bytes, so the header needs four bytes and three cannot be enough.
    Bytes header{0x30, 0x82, 0x01};
    EXPECT_EQ(CCertificate::getCertificateSize(header.data(), 3), 0u);
    EXPECT_EQ(CCertificate::getCertificateSize(header.data(), 1), 0u);
}

TEST(Certificate, TruncatedAndOverlongDerAreRefusedSafely)
{
    Bytes good = CTestCertificates::make(Spec());
    // The patch below overwrites bytes 2 and 3, which hold the length only in the 82 form.
    ASSERT_EQ(good[1], 0x82);
    // One more content byte than the buffer has, so the header is well formed but the value does
    // not fit.
    unsigned int claimed = ((good[2] << 8) | good[3]) + 1;
    Bytes overlong = good;
    overlong[2] = static_cast<unsigned char>(claimed >> 8);
    overlong[3] = static_cast<unsigned char>(claimed);

    // Five inputs: last byte missing, length one too high, header cut short, a lone tag, and
    // nothing at all.
    std::vector<Bytes> bad = {Bytes(good.begin(), good.end() - 1), overlong,
                              Bytes(good.begin(), good.begin() + 3), Bytes{0x30}, Bytes()};
    for (const Bytes& der : bad)
    {
        // Exactly sized heap copies, so that any read past the end is caught.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[der.size() + (der.empty() ? 1 : 0)]);
        if (!der.empty())
            memcpy(exact.get(), der.data(), der.size());
        unsigned int n = static_cast<unsigned int>(der.size());

        CCertificate probe(nullptr);
        CBuffer out(0);
        probe.getSubjectFromDER(out, exact.get(), n);
        EXPECT_EQ(out.GetLength(), 0);
        probe.getSerialNumberFromDER(out, exact.get(), n);
        EXPECT_EQ(out.GetLength(), 0);
        EXPECT_EQ(probe.getNameType(exact.get(), n, 0), nullptr);
        EXPECT_EQ(probe.getPublicKey(exact.get(), n), nullptr);
        EXPECT_FALSE(probe.isSmartCardLogonKeyUsage(exact.get(), n));
        // Undecodable input leaves the length untouched at 77. That differs from a valid EC
        // certificate, for which the same call writes 0.
        unsigned int length = 77;
        probe.getModulus(exact.get(), n, nullptr, &length);
        EXPECT_EQ(length, 77u);

        // setValue accepts the bad bytes without a status, so the effect shows in the attributes:
        // nothing is derived, and the label falls back to "{null}".
        CCertificate cert(nullptr);
        cert.setValue(buf(der));
        EXPECT_TRUE(attr(cert, CKA_ID).empty());
        EXPECT_TRUE(attr(cert, CKA_ISSUER).empty());
        EXPECT_TRUE(attr(cert, CKA_SUBJECT).empty());
        EXPECT_TRUE(attr(cert, CKA_SERIAL_NUMBER).empty());
        EXPECT_EQ(attr(cert, CKA_LABEL), (Bytes{'{', 'n', 'u', 'l', 'l', '}'}));
        EXPECT_TRUE(cert.getKeyUsage().empty());
        _CRYPTO_DATE d = CAttribute::emptyDate();
        cert.getDateNotAfter(d);
        EXPECT_EQ(date(d), "00000000");
    }

    // Bytes after a complete certificate are ignored.
    Bytes trailing = good;
    // The decoder has to go by the length in the header, not by the buffer size.
    trailing.push_back(0xFF);
    CCertificate cert(nullptr);
    cert.setValue(buf(trailing));
    EXPECT_EQ(attr(cert, CKA_ISSUER), CTestCertificates::caName());
}

// A token build asks one certificate for its key, names, serial and dates
// in turn: the same bytes share one decoding, other bytes never get it, and
// a reference held outlives its place among the kept decodings.
TEST(Certificate, DecodingIsSharedByTheSameBytesOnly)
{
    Spec spec;
    Bytes first = CTestCertificates::make(spec);
    X509* a = CCertificate::decode(first.data(), static_cast<unsigned int>(first.size()));
    ASSERT_NE(a, nullptr);
    Bytes copy = first;
    copy.push_back(0x00); // bytes after the certificate do not count
    X509* b = CCertificate::decode(copy.data(), static_cast<unsigned int>(copy.size()));
    // Equal pointers show that both calls returned the same decoded object. Each call still gives
    // its caller a reference, so each result is freed once.
    EXPECT_EQ(a, b);
    X509_free(b);

    auto serialOf = [](X509* x) { return ASN1_INTEGER_get(X509_get_serialNumber(x)); };
    // Seventeen further certificates, serials 3 to 19, try to push the first one out of the kept
    // decodings.
    for (unsigned char serial = 3; serial < 20; ++serial)
    {
        spec.serial = {serial};
        Bytes other = CTestCertificates::make(spec);
        X509* x = CCertificate::decode(other.data(), static_cast<unsigned int>(other.size()));
        ASSERT_NE(x, nullptr);
        // The reference held in a keeps its address from being reused, so the pointer comparison
        // is meaningful.
        EXPECT_NE(x, a);
        EXPECT_EQ(serialOf(x), serial);
        X509_free(x);
    }
    // The default serial 01 02 reads as 0x0102. It must still be readable through a after all the
    // other decodings.
    EXPECT_EQ(serialOf(a), 0x0102);
    // Only the content is compared here, since the certificate may have been decoded afresh at
    // another address.
    X509* again = CCertificate::decode(first.data(), static_cast<unsigned int>(first.size()));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(serialOf(again), 0x0102);
    X509_free(again);
    X509_free(a);
    // One byte short is another certificate, and not a valid one.
    EXPECT_EQ(CCertificate::decode(first.data(), static_cast<unsigned int>(first.size() - 1)), nullptr);
}

TEST(Certificate, TemplateRules)
{
    Bytes der = CTestCertificates::make(Spec());
    Bytes issuer{0x30, 0x00};
    // The entries point into der and issuer, so both vectors have to outlive the calls that read
    // the list.
    CK_ATTRIBUTE list[] = {
        {CKA_VALUE, der.data(), der.size()},
        {CKA_ISSUER, issuer.data(), issuer.size()},
    };
    CTemplate values(list, 2);
    CCertificate cert(nullptr);
    ASSERT_EQ(cert.initialize(values), 0u);
    EXPECT_EQ(attr(cert, CKA_ID), sha1(CTestCertificates::rsaModulus()));
    EXPECT_EQ(attr(cert, CKA_ISSUER), issuer); // given in the same template: wins
    EXPECT_EQ(attr(cert, CKA_SUBJECT), CTestCertificates::nameDer(Spec().subject));
    EXPECT_EQ(attr(cert, CKA_SERIAL_NUMBER), (Bytes{0x01, 0x02}));

    Bytes one{1};
    struct
    {
        unsigned int type;
        unsigned int status;
    } rules[] = {{CKA_VALUE, 16},       {CKA_SUBJECT, 16},  {CKA_CERTIFICATE_TYPE, 16},
                 {CKA_URL, 16},         {CKA_ISSUER, 0},    {CKA_LABEL, 0},
                 {CKA_ID, 0},           {CKA_KEY_TYPE, 18}, {CKA_CLASS, 16},
                 {CKA_SERIAL_NUMBER, 0}};
    // Rows with status 0 really change the certificate, for example its issuer becomes the single
    // byte 01. The checks of derived values therefore come before this loop.
    for (const auto& r : rules)
        EXPECT_EQ(cert.setAttribute(CAttribute(r.type, one.data(), 1)), r.status) << std::hex << r.type;

    // Marking the certificate trusted locks issuer and serial number, which the table above could
    // still change, but leaves the label writable.
    cert.setTrusted(1);
    EXPECT_EQ(cert.setAttribute(CAttribute(CKA_ISSUER, one.data(), 1)), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(cert.setAttribute(CAttribute(CKA_SERIAL_NUMBER, one.data(), 1)), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(cert.setAttribute(CAttribute(CKA_LABEL, one.data(), 1)), 0u);

    // An EC certificate given as CKA_VALUE derives nothing from it.
    Spec ec;
    ec.ec = true;
    Bytes ecDer = CTestCertificates::make(ec);
    CK_ATTRIBUTE ecList[] = {{CKA_VALUE, ecDer.data(), ecDer.size()}};
    CTemplate ecValues(ecList, 1);
    CCertificate ecCert(nullptr);
    ASSERT_EQ(ecCert.initialize(ecValues), 0u);
    // This differs from setValue, which does derive the issuer of an EC certificate.
    EXPECT_TRUE(attr(ecCert, CKA_ISSUER).empty());
    EXPECT_TRUE(attr(ecCert, CKA_ID).empty());
}

TEST(Certificate, CloneKeepsValuesAndExplicitId)
{
    Bytes der = CTestCertificates::make(Spec());
    CCertificate cert(nullptr);
    cert.setValue(buf(der));
    // clone returns a new object through a base pointer, and the unique_ptr takes over its
    // ownership.
    std::unique_ptr<CCertificate> copy(dynamic_cast<CCertificate*>(cert.clone()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(attr(*copy, CKA_VALUE), der);
    EXPECT_EQ(attr(*copy, CKA_ID), attr(cert, CKA_ID));
    EXPECT_EQ(attr(*copy, CKA_LABEL), attr(cert, CKA_LABEL));
    EXPECT_EQ(copy->getObjectClass(), CKO_CERTIFICATE);
}
} // namespace
