// What the host's windows read of a certificate: the key-usage bits in
// X.509's order, NotAfter counted from 2001 and taken from local midnight,
// the subject's last CN and O.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "npapi/CertificateValues.h"
#include "objects/CSelfSignedCertificate.h"

namespace
{

const std::int64_t k2001 = 978307200; // 2001-01-01 00:00:00 UTC

CSelfSignedCertificate::Options withUsage(int keyUsage)
{
    CSelfSignedCertificate::Options options;
    options.keyUsage = keyUsage;
    return options;
}

CSelfSignedCertificate::Options expiringAt(std::time_t notAfter)
{
    CSelfSignedCertificate::Options options;
    options.notAfter = notAfter;
    return options;
}

// Sets TZ for one test and puts the old value back.
class ZoneGuard
{
public:
    explicit ZoneGuard(const char* zone)
    {
        const char* old = getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

} // namespace

TEST(CertificateValues, KeyUsageBitsInX509Order)
{
    struct Case
    {
        int bits; // -1: no extension
        unsigned int keyUsage;
        unsigned int signingBit;
    };
    const Case cases[] = {
        {-1, 0, 0},                       // no extension: no bit, so not for signing
        {0x002, 2, 1},                    // nonRepudiation alone
        {0x003, 3, 1},                    // digitalSignature and nonRepudiation
        {0x001, 1, 0},                    // digitalSignature alone: an authentication key
        {0x040, 64, 0},                   // cRLSign is OpenSSL's value 2, never the signing bit
        {0x100, 256, 0},                  // decipherOnly lives in the second byte
        {0x1FF, 0x1FF, 1}, {0x000, 0, 0}, // the extension with no bit set
    };
    for (const Case& c : cases)
    {
        CertificateValues values(CSelfSignedCertificate(withUsage(c.bits)).der());
        ASSERT_TRUE(values.isValid()) << c.bits;
        EXPECT_EQ(values.keyUsage(), c.keyUsage) << c.bits;
        EXPECT_EQ(values.signingBit(), c.signingBit) << c.bits;
    }
}

TEST(CertificateValues, NotAfterCountsFrom2001AndReachesPast2038And2069)
{
    struct Case
    {
        std::time_t notAfter;
        std::int64_t since2001;
    };
    const Case cases[] = {
        {static_cast<std::time_t>(k2001), 0}, {static_cast<std::time_t>(k2001 - 86400), -86400},
        {1735646400, 1735646400 - k2001},     // 2024-12-31 12:00 UTC
        {2208988800, 2208988800 - k2001},     // 2040-01-01, GeneralizedTime
        {3155760000LL, 3155760000LL - k2001}, // 2070-01-01: past a 32-bit count from 2001
        {4102444800LL, 4102444800LL - k2001}, // 2100-01-01
    };
    ZoneGuard utc("UTC");
    for (const Case& c : cases)
    {
        CertificateValues values(CSelfSignedCertificate(expiringAt(c.notAfter)).der());
        ASSERT_TRUE(values.isValid()) << c.notAfter;
        EXPECT_EQ(values.notAfterSince2001(), c.since2001) << c.notAfter;
        EXPECT_EQ(values.expiry(), static_cast<std::int64_t>(c.notAfter)) << c.notAfter;
    }
}

TEST(CertificateValues, ExpiryTakesTheCountFromLocalMidnightOf2001)
{
    const std::time_t notAfter = 1735646400; // 2024-12-31 12:00 UTC
    CertificateValues values(CSelfSignedCertificate(expiringAt(notAfter)).der());
    {
        // Three hours east of UTC: expired three hours before NotAfter.
        ZoneGuard east("XST-3");
        EXPECT_EQ(values.expiry(), static_cast<std::int64_t>(notAfter) - 3 * 3600);
    }
    {
        ZoneGuard west("YST+5");
        EXPECT_EQ(values.expiry(), static_cast<std::int64_t>(notAfter) + 5 * 3600);
    }
}

TEST(CertificateValues, SubjectNamesTakeTheLastElementOfEachKind)
{
    CSelfSignedCertificate::Options options;
    options.commonName = "First Name";
    options.organisation = "Old Org";
    options.moreSubject = {{"CN", "J\xC3\xBCri \xC3\x95un"}, {"OU", "Unit"}, {"O", "Velka Test O\xC3\x9C"}};
    CertificateValues values(CSelfSignedCertificate(options).der());
    EXPECT_EQ(values.commonName(), "J\xC3\xBCri \xC3\x95un");
    EXPECT_EQ(values.organisation(), "Velka Test O\xC3\x9C");
    EXPECT_NE(values.text().find("Subject:"), std::string::npos) << values.text();
    EXPECT_NE(values.text().find("J\xC3\xBCri \xC3\x95un"), std::string::npos) << values.text();

    CSelfSignedCertificate::Options plain;
    plain.commonName = "Only CN";
    CertificateValues noOrganisation(CSelfSignedCertificate(plain).der());
    EXPECT_EQ(noOrganisation.commonName(), "Only CN");
    EXPECT_EQ(noOrganisation.organisation(), "");
}

TEST(CertificateValues, BytesThatAreNoCertificateGiveNothing)
{
    const std::vector<unsigned char> der = CSelfSignedCertificate(withUsage(2)).der();
    const std::vector<std::vector<unsigned char>> cases = {
        {}, {0x30, 0x00}, {0x04, 0x02, 0x01, 0x02}, std::vector<unsigned char>(der.begin(), der.end() - 1)};
    for (const auto& bytes : cases)
    {
        CertificateValues values(bytes);
        EXPECT_FALSE(values.isValid()) << bytes.size();
        EXPECT_EQ(values.keyUsage(), 0u);
        EXPECT_EQ(values.notAfterSince2001(), 0);
        EXPECT_EQ(values.commonName(), "");
        EXPECT_EQ(values.text(), "");
    }
}
