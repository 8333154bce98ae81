// The virtual PIV card identified by the provider and served by the PIV
// module: the token's label, manufacturer and serial, through the
// provider's own interface and through pkcs11-tool, and the certificates
// pkcs11-tool lists.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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
        return runInHost("/usr/bin/pkcs11-tool", output,
                         [&](const fs::path& root)
                         {
                             return "'" + (root / "pkcs11-tool").string() + "' --module '" +
                                    (root / "libQelCryptoki.so").string() + "' " + options;
                         });
    }

    // A Python script given the provider's path, run by a copy of the
    // interpreter in such a folder; its exit status.
    int runPython(const std::string& script, std::string& output)
    {
        return runInHost("/usr/bin/python3", output,
                         [&](const fs::path& root)
                         {
                             return "PYTHONHOME=/usr '" + (root / "python3").string() + "' '" + script +
                                    "' '" + (root / "libQelCryptoki.so").string() + "'";
                         });
    }

    // The program copied into a new host folder, run with the command the
    // folder's path gives; the folder goes afterwards.
    int runInHost(const char* program, std::string& output,
                  const std::function<std::string(const fs::path&)>& command)
    {
        std::string pattern = (fs::temp_directory_path() / "velka-piv-token-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
            return -1;
        const fs::path root = name.data();
        const fs::path host = VELKA_TOKEN_HOST_DIR;
        fs::copy_file(program, root / fs::path(program).filename());
        if (m_configuration.empty())
        {
            fs::copy_file(host / "QELMiddlewareConf.xml", root / "QELMiddlewareConf.xml");
        }
        else
        {
            std::ifstream in(host / "QELMiddlewareConf.xml");
            std::string settings((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::string element = "<Configuration>";
            settings.insert(settings.find(element) + element.size(), m_configuration);
            std::ofstream(root / "QELMiddlewareConf.xml") << settings;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(host))
        {
            const std::string file = entry.path().filename().string();
            if (file.rfind("lib", 0) == 0 && file.find(".so") != std::string::npos)
                fs::create_symlink(fs::canonical(entry.path()), root / file);
        }
        // The clients leak what they keep until exit; their leaks are not ours.
        // The C++ runtime comes in with the sanitizer's, or its exceptions
        // (PyKCS11 ends iterations with one) find no thrower to intercept.
        const std::string preload = VELKA_SANITIZER_RUNTIME;
        const std::string line =
            (preload.empty() ? std::string()
                             : "LD_PRELOAD='" + preload + " libstdc++.so.6' ASAN_OPTIONS=detect_leaks=0 ") +
            command(root) + " 2>&1";
        int status = -1;
        if (FILE* pipe = popen(line.c_str(), "r"))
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

    // Parameters added to the settings pkcs11-tool runs with.
    std::string m_configuration;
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

// Real clients over the provider; their suite carries the label "clients".
using PivTokenClientTest = PivTokenTest;

TEST_F(PivTokenClientTest, Pkcs11ToolShowsThePivToken)
{
    insert(0x08, false);
    std::string output;
    EXPECT_EQ(runPkcs11Tool("-T", output), 0) << output;
    EXPECT_NE(output.find("token label        : PIV (NPIVP Profile)\n"), std::string::npos) << output;
    EXPECT_NE(output.find("token manufacturer : VORMAX\n"), std::string::npos) << output;
    EXPECT_NE(output.find("serial num         : A1B2C3D4E5F60718\n"), std::string::npos) << output;
}

// PKCS#11 2.20 answers as a Python application sees them through PyKCS11:
// no random bytes is a success, a mechanism the token does not list fails
// at init, and a digest ended by a bad argument frees the session for the
// next one.
TEST_F(PivTokenClientTest, PyKcs11SeesPkcs11ReturnValues)
{
    insert(0x08, false);
    std::string output;
    EXPECT_EQ(runPython(VELKA_PYKCS11_SCRIPT, output), 0) << output;
    EXPECT_NE(output.find("all rules held"), std::string::npos) << output;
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
// subject in the order and separators pkcs11-tool prints it.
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
    X509_NAME_print_ex(text, subject, 0, XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | ASN1_STRFLGS_ESC_2253);
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(text, &bytes);
    expected.subject = "DN: " + std::string(bytes, static_cast<size_t>(length));
    BIO_free(text);
    X509_free(certificate);
    return expected;
}

TEST_F(PivTokenClientTest, Pkcs11ToolListsTheCardsCertificates)
{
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

namespace
{

// One object as pkcs11-tool -O prints it: its heading, label, id and usage.
struct ListedObject
{
    std::string heading;
    std::string label;
    std::string id;
    std::string usage;
    bool operator<(const ListedObject& other) const
    {
        return std::tie(heading, label, id, usage) <
               std::tie(other.heading, other.label, other.id, other.usage);
    }
    bool operator==(const ListedObject& other) const
    {
        return heading == other.heading && label == other.label && id == other.id && usage == other.usage;
    }
};

std::ostream& operator<<(std::ostream& out, const ListedObject& o)
{
    return out << "{" << o.heading << " | " << o.label << " | " << o.id << " | " << o.usage << "}";
}

// Certificates are given by id alone: their labels come from the subject.
std::vector<ListedObject> listedObjects(const std::string& output)
{
    std::vector<ListedObject> listed;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.empty() || line.rfind("Using slot", 0) == 0 || line.rfind("warning:", 0) == 0)
            continue;
        if (!line.empty() && line[0] != ' ')
        {
            listed.push_back({line, "", "", ""});
            continue;
        }
        if (listed.empty())
            continue;
        for (auto [key, into] : {std::pair<const char*, std::string*>{"  label:", &listed.back().label},
                                 {"  ID:", &listed.back().id},
                                 {"  Usage:", &listed.back().usage}})
            if (line.rfind(key, 0) == 0)
                *into = line.substr(line.find_first_not_of(' ', strlen(key)));
    }
    for (ListedObject& o : listed)
        if (o.heading.rfind("Certificate Object;", 0) == 0)
            o.label.clear();
    std::sort(listed.begin(), listed.end());
    return listed;
}

} // namespace

class PivProfileTokenTest : public PivTokenTest
{
protected:
    void insertCard(const PivCardDescription& description, const std::vector<std::uint8_t>& certified)
    {
        m_card = std::make_unique<CPivCard>(description);
        m_certificates = m_card->addCertificates(certified, {});
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    }
    std::vector<ListedObject> listAll()
    {
        std::string output;
        EXPECT_EQ(runPkcs11Tool("--login --pin 123456 -O", output), 0) << output;
        m_output = output;
        return listedObjects(output);
    }

    std::map<std::uint8_t, Bytes> m_certificates;
    std::string m_output;
};

// A self-signed certificate for a card key, with the KeyUsage extension
// given ("critical,digitalSignature", ...), as the card's object holds it.
Bytes certificateWithUsage(EVP_PKEY* key, const char* usage)
{
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 77);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(usage), -1,
                               -1, 0);
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, usage);
    X509_add_ext(x, extension, -1);
    X509_EXTENSION_free(extension);
    X509_sign(x, key, EVP_sha256());
    const int n = i2d_X509(x, nullptr);
    Bytes der(static_cast<size_t>(n));
    unsigned char* out = der.data();
    i2d_X509(x, &out);
    X509_free(x);
    return CPivCard::certificateObject(der, false);
}

// Real clients over the provider; their suite carries the label "clients".
using PivProfileTokenClientTest = PivProfileTokenTest;

TEST_F(PivProfileTokenClientTest, KeyDiscoveryGivesEachAnnouncedContainerWithItsCertificatesUsages)
{
    PivCardDescription description;
    description.atr = PivCardDescription::makeAtr(0x01);
    description.appletVersion = {0x02, 0x35};
    description.keys = {{0x9A, pivcard::alg::RSA2048, pivcard::Rule::Pin},
                        {0x9C, pivcard::alg::ECC256, pivcard::Rule::Pin},
                        {0x9D, 0, pivcard::Rule::Pin}};
    m_card = std::make_unique<CPivCard>(description);
    m_card->setObject(0x5FC105, certificateWithUsage(m_card->getKey(0x9A), "critical,digitalSignature"));
    m_card->setObject(
        0x5FC10A, certificateWithUsage(m_card->getKey(0x9C), "critical,digitalSignature,keyEncipherment"));
    m_inserted = m_sandbox->insertCard(0, *m_card);
    ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    // The RSA key only signs; keyEncipherment lets an EC key derive, not
    // decrypt; the empty 9D slot shows nothing.
    const std::vector<ListedObject> expected = {
        {"Certificate Object; type = X.509 cert", "", "0100", ""},
        {"Certificate Object; type = X.509 cert", "", "0101", ""},
        {"Private Key Object; EC", "Private Key for Digital Signature", "0100", "sign, derive"},
        {"Private Key Object; RSA ", "Private Key for PIV Authentication", "0101", "sign"},
        {"Public Key Object; EC  EC_POINT 256 bits", "Public Key for Digital Signature", "0100", "verify"},
        {"Public Key Object; RSA 2048 bits", "Public Key for PIV Authentication", "0101", "verify"},
    };
    EXPECT_EQ(listAll(), expected) << m_output;
}

TEST_F(PivProfileTokenClientTest, WithoutKeyDiscoveryTheDataModelAndTheManagementKeyAreShown)
{
    PivCardDescription description;
    description.atr = PivCardDescription::makeAtr(0x01);
    description.appletVersion = {0x02, 0x34};
    description.objects[0x3FF7] = Bytes();
    m_card = std::make_unique<CPivCard>(description);
    m_card->addCertificates({0x9A, 0x9E}, {});
    m_inserted = m_sandbox->insertCard(0, *m_card);
    ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    // 9C and 9D hold keys but no certificate: left out. Without a KeyUsage
    // the data model's usages apply.
    const std::vector<ListedObject> expected = {
        {"Certificate Object; type = X.509 cert", "", "0101", ""},
        {"Certificate Object; type = X.509 cert", "", "0500", ""},
        {"Private Key Object; EC", "Private Key for Card Authentification", "0500", "sign"},
        {"Private Key Object; RSA ", "Private Key for PIV Authentication", "0101", "decrypt, sign, unwrap"},
        {"Public Key Object; EC  EC_POINT 256 bits", "Public Key for Card Authentification", "0500",
         "verify"},
        {"Public Key Object; RSA 2048 bits", "Public Key for PIV Authentication", "0101",
         "encrypt, verify, wrap"},
        {"Secret Key Object; AES length 16", "PIV Authentication Key", "9b",
         "encrypt, decrypt, verify, wrap, unwrap"},
    };
    EXPECT_EQ(listAll(), expected) << m_output;
}

TEST_F(PivProfileTokenClientTest, DataObjectsOnlyWhenDataDiscoveryIsEnabled)
{
    PivCardDescription description;
    description.atr = PivCardDescription::makeAtr(0x01);
    description.appletVersion = {0x02, 0x40};
    description.objects[0x5FC102] = CPivCard::chuidObject(GUID);
    m_card = std::make_unique<CPivCard>(description);
    m_inserted = m_sandbox->insertCard(0, *m_card);
    ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    const struct
    {
        const char* configuration;
        bool shown;
    } rows[] = {{"", false},
                {"<PIV DataDiscoveryEnabled=\"0\"/>", false},
                {"<PIV DataDiscoveryEnabled=\"1\"/>", true}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.configuration);
        m_configuration = r.configuration;
        std::vector<ListedObject> listed = listAll();
        const bool chuid = std::any_of(listed.begin(), listed.end(),
                                       [](const ListedObject& o) {
                                           return o.heading.rfind("Data object", 0) == 0 &&
                                                  o.label == "'Card Holder Unique Identifier'";
                                       });
        EXPECT_EQ(chuid, r.shown) << m_output;
        if (!r.shown)
        {
            EXPECT_EQ(m_output.find("Data object"), std::string::npos) << m_output;
        }
    }
}

namespace
{

Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes sha256(const Bytes& data)
{
    Bytes digest(32);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

// The signature of data under SHA-256 (PKCS#1 v1.5 or DER ECDSA).
bool verifies(EVP_PKEY* key, const Bytes& data, const Bytes& signature)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok =
        EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(context, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

} // namespace

TEST_F(PivProfileTokenClientTest, Pkcs11ToolSignaturesOfTheCardsKeysVerify)
{
    PivCardDescription description;
    description.atr = PivCardDescription::makeAtr(0x01);
    description.appletVersion = {0x02, 0x40};
    // Keys of the signing containers: RSA-2048, P-256 and P-384.
    description.keys = {{0x9A, pivcard::alg::RSA2048, pivcard::Rule::Pin},
                        {0x9C, pivcard::alg::ECC256, pivcard::Rule::Pin},
                        {0x9E, pivcard::alg::ECC384, pivcard::Rule::Always}};
    insertCard(description, {0x9A, 0x9C, 0x9E});
    const fs::path folder = fs::temp_directory_path() / ("velka-piv-sign-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const Bytes data = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    // SHA-256 DigestInfo for raw RSA-PKCS.
    Bytes digestInfo = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                        0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    const Bytes digest = sha256(data);
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
    const struct
    {
        std::uint8_t reference;
        const char* id;
        const char* mechanism;
        const Bytes& input;
    } rows[] = {
        {0x9A, "0101", "RSA-PKCS", digestInfo}, {0x9A, "0101", "SHA256-RSA-PKCS", data},
        {0x9C, "0100", "ECDSA", digest},        {0x9C, "0100", "ECDSA-SHA256", data},
        {0x9E, "0500", "ECDSA", digest},        {0x9E, "0500", "ECDSA-SHA256", data},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(std::string(r.mechanism) + " " + r.id);
        const fs::path in = folder / "in.bin";
        const fs::path out = folder / "out.sig";
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(r.input.data()),
                   static_cast<std::streamsize>(r.input.size()));
        fs::remove(out);
        const bool ec = std::string(r.mechanism).rfind("ECDSA", 0) == 0;
        std::string output;
        EXPECT_EQ(runPkcs11Tool(std::string("--login --pin 123456 --sign --id ") + r.id + " -m " +
                                    r.mechanism + " -i '" + in.string() + "' -o '" + out.string() + "'" +
                                    (ec ? " --signature-format openssl" : ""),
                                output),
                  0)
            << output;
        EXPECT_TRUE(verifies(m_card->getKey(r.reference), data, readFile(out))) << output;
    }
    fs::remove_all(folder);
}
