// The virtual PIV card identified by the provider and served by the PIV
// module: the token's label, manufacturer and serial, through the
// provider's own interface and through pkcs11-tool, and the certificates
// pkcs11-tool lists.
#include <gtest/gtest.h>
#include <stdio.h>

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "ProviderFixture.h"
#include "cards/piv/CPivCard.h"

using pcsctest::Bytes;
using pivcard::CPivCard;
using pivcard::PivCardDescription;
namespace fs = std::filesystem;

namespace
{

const Bytes GUID{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};

std::string field(const CK_UTF8CHAR* bytes, size_t size)
{
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

class PivTokenTest : public ProviderFixture
{
protected:
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        ProviderFixture::SetUp();
    }
    void TearDown() override
    {
        if (m_sandbox == nullptr)
            return;
        ProviderFixture::TearDown();
        if (m_inserted)
            m_sandbox->removeCard(0, m_inserted);
    }

    // The profile byte of the ATR: 08 NPIVP, 01 neither NPIVP nor SPE.
    void insert(std::uint8_t profileByte, bool withCf)
    {
        PivCardDescription description;
        description.atr = PivCardDescription::makeAtr(profileByte);
        description.appletVersion = {0x02, 0x40};
        description.objects[0x5FC102] = CPivCard::chuidObject(GUID);
        if (withCf)
            description.objects[0xCF] = opacitycard::tlv(0xCF, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        m_card = std::make_unique<CPivCard>(description);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    }

    // pkcs11-tool with the given options, run from a folder of its own
    // holding the provider, its modules and the settings; its exit status.
    int runPkcs11Tool(const std::string& options, std::string& output)
    {
        std::string pattern = (fs::temp_directory_path() / "velka-piv-token-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
            return -1;
        const fs::path root = name.data();
        const fs::path host = VELKA_TOKEN_HOST_DIR;
        fs::copy_file("/usr/bin/pkcs11-tool", root / "pkcs11-tool");
        fs::copy_file(host / "QELMiddlewareConf.xml", root / "QELMiddlewareConf.xml");
        for (const fs::directory_entry& entry : fs::directory_iterator(host))
        {
            const std::string file = entry.path().filename().string();
            if (file.rfind("lib", 0) == 0 && file.find(".so") != std::string::npos)
                fs::create_symlink(fs::canonical(entry.path()), root / file);
        }
        const std::string preload = VELKA_SANITIZER_RUNTIME;
        const std::string command = (preload.empty() ? std::string() : "LD_PRELOAD='" + preload + "' ") +
                                    "'" + (root / "pkcs11-tool").string() + "' --module '" +
                                    (root / "libQelCryptoki.so").string() + "' " + options + " 2>&1";
        int status = -1;
        if (FILE* pipe = popen(command.c_str(), "r"))
        {
            char chunk[512];
            size_t got;
            while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
                output.append(chunk, got);
            status = pclose(pipe);
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
        return status;
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CPivCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
};

TEST_F(PivTokenTest, TheTokenIsNamedByTheProfileAndTheCard)
{
    const struct
    {
        std::uint8_t profileByte;
        bool withCf;
        const char* label;
        CK_FLAGS flags;
        const char* serial;
    } rows[] = {
        {0x08, true, "PIV (NPIVP Profile)", 0x40F, "A1B2C3D4E5F60718"},
        {0x01, true, "PIV (CIV Profile)", 0x40D, "030405060708090A"},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.label);
        insert(r.profileByte, r.withCf);
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        CK_TOKEN_INFO info;
        ASSERT_EQ(f->C_GetTokenInfo(0, &info), CKR_OK);
        EXPECT_EQ(field(info.label, 32), r.label + std::string(32 - strlen(r.label), ' '));
        EXPECT_EQ(field(info.manufacturerID, 32), "VORMAX                          ");
        EXPECT_EQ(field(info.serialNumber, 16), r.serial);
        EXPECT_EQ(info.flags & 0xFFFF, r.flags);
        EXPECT_EQ(info.firmwareVersion.major, 2);
        EXPECT_EQ(info.firmwareVersion.minor, 40);
        f->C_Finalize(nullptr);
        ASSERT_TRUE(m_sandbox->removeCard(0, m_inserted));
    }
}

TEST_F(PivTokenTest, Pkcs11ToolShowsThePivToken)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "pkcs11-tool cannot load a ThreadSanitizer build without its runtime";
#endif
    insert(0x08, false);
    std::string output;
    EXPECT_EQ(runPkcs11Tool("-T", output), 0) << output;
    EXPECT_NE(output.find("token label        : PIV (NPIVP Profile)\n"), std::string::npos) << output;
    EXPECT_NE(output.find("token manufacturer : VORMAX\n"), std::string::npos) << output;
    EXPECT_NE(output.find("serial num         : A1B2C3D4E5F60718\n"), std::string::npos) << output;
}

// The label, subject and id pkcs11-tool shows for each certificate, in the
// form it prints them.
struct Listed
{
    std::string label;
    std::string subject;
    std::string id;
    bool operator<(const Listed& other) const
    {
        return std::tie(label, subject, id) < std::tie(other.label, other.subject, other.id);
    }
    bool operator==(const Listed& other) const
    {
        return label == other.label && subject == other.subject && id == other.id;
    }
};

std::ostream& operator<<(std::ostream& out, const Listed& listed)
{
    return out << "{" << listed.label << " | " << listed.subject << " | " << listed.id << "}";
}

std::vector<Listed> listedCertificates(const std::string& output)
{
    std::vector<Listed> listed;
    std::istringstream lines(output);
    std::string line;
    bool inCertificate = false;
    auto valueOf = [&line](const char* key, std::string& into)
    {
        const std::string prefix = std::string("  ") + key;
        if (line.rfind(prefix, 0) == 0)
            into = line.substr(line.find_first_not_of(' ', prefix.size()));
    };
    while (std::getline(lines, line))
    {
        if (!line.empty() && line[0] != ' ')
        {
            inCertificate = line.rfind("Certificate Object;", 0) == 0;
            if (inCertificate)
                listed.emplace_back();
            continue;
        }
        if (!inCertificate)
            continue;
        valueOf("label:", listed.back().label);
        valueOf("subject:", listed.back().subject);
        valueOf("ID:", listed.back().id);
    }
    return listed;
}

// What OpenSSL reads from the DER: the common name as the label and the
// subject in RFC 2253 form.
Listed expectedFrom(const Bytes& der, const std::string& id)
{
    Listed expected;
    expected.id = id;
    const unsigned char* cursor = der.data();
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    if (certificate == nullptr)
        return expected;
    const X509_NAME* subject = X509_get_subject_name(certificate);
    char cn[256] = {0};
    if (X509_NAME_get_text_by_NID(subject, NID_commonName, cn, sizeof(cn)) > 0)
        expected.label = cn;
    BIO* text = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(text, subject, 0, XN_FLAG_RFC2253);
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(text, &bytes);
    expected.subject = "DN: " + std::string(bytes, static_cast<size_t>(length));
    BIO_free(text);
    X509_free(certificate);
    return expected;
}

TEST_F(PivTokenTest, Pkcs11ToolListsTheCardsCertificates)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "pkcs11-tool cannot load a ThreadSanitizer build without its runtime";
#endif
    PivCardDescription description;
    description.atr = PivCardDescription::makeAtr(0x01);
    description.appletVersion = {0x02, 0x40};
    description.objects[0x5FC102] = CPivCard::chuidObject(GUID);
    m_card = std::make_unique<CPivCard>(description);
    // A plain RSA, a compressed EC and a plain EC certificate; 9D has none.
    const std::map<std::uint8_t, Bytes> certificates = m_card->addCertificates({0x9A, 0x9C, 0x9E}, {0x9C});
    m_inserted = m_sandbox->insertCard(0, *m_card);
    ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    std::string output;
    EXPECT_EQ(runPkcs11Tool("-O", output), 0) << output;
    // Ids are the containers' identifiers.
    std::vector<Listed> expected = {expectedFrom(certificates.at(0x9A), "0101"),
                                    expectedFrom(certificates.at(0x9C), "0100"),
                                    expectedFrom(certificates.at(0x9E), "0500")};
    for (const Listed& e : expected)
        ASSERT_FALSE(e.label.empty() || e.subject.size() <= 4) << e;
    std::vector<Listed> listed = listedCertificates(output);
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected) << output;
}

} // namespace
