// The virtual PIV card identified by the provider and served by the PIV
// module: the token's label, manufacturer and serial, through the
// provider's own interface and through pkcs11-tool, and the certificates
// pkcs11-tool lists.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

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
#include "TestSignatures.h"
#include "cards/piv/CPivCard.h"
#include "client/CClientHost.h"
#include "gui/CScriptedGuiServer.h"

using pcsctest::Bytes;
using pivcard::CPivCard;
using pivcard::PivCardDescription;
namespace fs = std::filesystem;

namespace
{

// The last eight bytes are what the tests look for as the serial: A1 B2 C3 D4 E5 F6 07 18 reads as
// "A1B2C3D4E5F60718". The first eight differ from them, so a serial taken from the wrong half
// shows up.
const Bytes GUID{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};

// PKCS#11 text fields have a fixed width, are padded with blanks and carry no terminating null, so
// the width has to be given. The padding stays in the result and the expected strings must contain
// it.
std::string field(const CK_UTF8CHAR* bytes, size_t size)
{
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// Holds one card and its connection for the tests that need a single token. A test reaches the
// provider either in its own process through f, or through a client program started by runInHost
// in a fresh folder.
class PivTokenTest : public ProviderFixture
{
protected:
    void SetUp() override
    {
        // Comes before the provider's set-up: if the macro leaves SetUp early, m_sandbox is still
        // null, and TearDown goes by that.
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        ProviderFixture::SetUp();
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp was skipped. A null sandbox means
        // ProviderFixture::SetUp never ran, so its TearDown must not run either.
        if (m_sandbox == nullptr)
            return;
        ProviderFixture::TearDown();
        // The card goes after the provider's own tear-down. Tests that manage their own
        // connections, such as the one with two cards, leave m_inserted null and nothing is
        // removed here.
        if (m_inserted)
            m_sandbox->removeCard(0, m_inserted);
    }

    // The profile byte of the ATR: 08 NPIVP, 01 neither NPIVP nor SPE.
    void insert(std::uint8_t profileByte, bool withCf)
    {
        PivCardDescription description;
        description.atr = PivCardDescription::makeAtr(profileByte);
        // The version is written in decimal digits, one per half byte: {0x02, 0x40} is expected
        // back as firmware 2.40, with a minor number of 40 and not 64.
        description.appletVersion = {0x02, 0x40};
        description.objects[0x5FC102] = CPivCard::chuidObject(GUID);
        // Ten bytes where a serial has room for eight: the CIV row expects the last eight, 03 to
        // 0A, so the value also shows which end is dropped.
        if (withCf)
            description.objects[0xCF] = opacitycard::tlv(0xCF, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        m_card = std::make_unique<CPivCard>(description);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        // ASSERT_TRUE returns from the enclosing function without a value, so this helper has to
        // return void.
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    }

    // pkcs11-tool with the given options, run from a folder of its own
    // holding the provider, its modules and the settings; its exit status.
    int runPkcs11Tool(const std::string& options, std::string& output)
    {
        // The command is built by a callback because the folder's path is known only once
        // runInHost has made it. The paths put in here are quoted for the shell, but options goes
        // in as it is, so callers quote their own file names.
        return runInHost({"/usr/bin/pkcs11-tool"}, output,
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
        return runInHost({"/usr/bin/python3"}, output,
                         [&](const fs::path& root)
                         {
                             // A copied interpreter would look for its standard library relative
                             // to its new place; PYTHONHOME points it back to /usr. The script
                             // receives the provider's path as its first argument.
                             return "PYTHONHOME=/usr '" + (root / "python3").string() + "' '" + script +
                                    "' '" + (root / "libQelCryptoki.so").string() + "'";
                         });
    }

    // A command line run in such a folder, into which the programs it
    // starts are copied: the provider finds its settings next to them.
    int runClient(const std::vector<std::string>& programs, const std::string& commandLine,
                  std::string& output)
    {
        // The folder's path is not passed on: runInHost changes into the folder first, so the
        // command line can use ./program and $PWD instead.
        return runInHost(programs, output, [&](const fs::path&) { return commandLine; });
    }

    // The programs copied into a new host folder, the command the folder's
    // path gives run from it; the folder goes afterwards.
    int runInHost(const std::vector<std::string>& programs, std::string& output,
                  const std::function<std::string(const fs::path&)>& command)
    {
        // The host is built anew for each run from the current m_configuration, so a test can
        // change the settings between two runs while the card stays inserted.
        velkatest::CClientHost host(VELKA_TOKEN_HOST_DIR, m_configuration);
        // No command has run at this point: output is left as it was, and -1 fails the callers'
        // comparison with 0.
        if (!host.ready())
            return -1;
        for (const std::string& program : programs)
            host.stage(program);
        // The clients leak what they keep until exit; their leaks are not ours.
        // The C++ runtime comes in with the sanitizer's, or its exceptions
        // (PyKCS11 ends iterations with one) find no thrower to intercept.
        // Exported, so that every program of a pipeline gets the runtime.
        const std::string prefix = velkatest::clientPrefix(true, "libstdc++.so.6");
        // With a prefix P and a command C the shell gets cd '<root>' && export P&& { C; } 2>&1.
        // The braces make the redirection cover the whole of C, pipelines included, so error
        // messages land in the output too. If cd fails, C does not run and the status is not 0.
        const velkatest::ClientOutcome outcome =
            velkatest::runCommand("cd '" + host.root().string() + "' && " +
                                  (prefix.empty() ? std::string() : "export " + prefix + "&& ") + "{ " +
                                  command(host.root()) + "; } 2>&1");
        // Appended, not assigned: a test that runs several clients clears its string in between,
        // or it would find text of an earlier one.
        output += outcome.output;
        return outcome.status;
    }

    // Parameters added to the settings pkcs11-tool runs with.
    std::string m_configuration;
    // Null until SetUp has obtained a sandbox; not deleted here.
    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    // Declared before m_inserted on purpose: members are destroyed in reverse order, so the
    // connection goes before the card it was opened with.
    std::unique_ptr<CPivCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
};

// The two rows show that the profile selects the serial's source. Both cards have a CHUID and a CF
// object; the NPIVP card takes the end of the GUID, the CIV card the end of the CF value. The
// flags differ in bit 0x02, CKF_WRITE_PROTECTED, which only the NPIVP row has.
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
        // Each row initialises the provider after inserting its card and finalises it before
        // removing the card, so nothing learnt from the first card carries over to the second.
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        CK_TOKEN_INFO info;
        ASSERT_EQ(f->C_GetTokenInfo(0, &info), CKR_OK);
        // The expected label is filled with blanks to 32 characters, so the comparison covers the
        // padding as well as the text.
        EXPECT_EQ(field(info.label, 32), r.label + std::string(32 - strlen(r.label), ' '));
        EXPECT_EQ(field(info.manufacturerID, 32), "VORMAX                          ");
        EXPECT_EQ(field(info.serialNumber, 16), r.serial);
        // Only the low 16 bits are compared; the PIN counter flags, from 0x10000 upwards, depend
        // on the state of the PIN and are left out.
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
    // The line feed right after the value makes the match exact at its end: a longer label, or
    // padding that was printed too, would not be found.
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
    // Both the exit status and the closing message are required, so a script that stops early with
    // status 0 still fails the test.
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
    // Orders by label, then subject, then id, the same fields operator== compares, so two sorted
    // lists can be compared whatever order the tool printed them in.
    bool operator<(const Listed& other) const
    {
        return std::tie(label, subject, id) < std::tie(other.label, other.subject, other.id);
    }
    bool operator==(const Listed& other) const
    {
        return label == other.label && subject == other.subject && id == other.id;
    }
};

// GoogleTest uses this operator to show the entries when a comparison fails; without it they would
// appear as raw bytes.
std::ostream& operator<<(std::ostream& out, const Listed& listed)
{
    return out << "{" << listed.label << " | " << listed.subject << " | " << listed.id << "}";
}

// Reads the listing line by line. A line starting in the first column opens an object, and the
// indented lines below it are its attributes. Attributes not found stay empty.
std::vector<Listed> listedCertificates(const std::string& output)
{
    std::vector<Listed> listed;
    std::istringstream lines(output);
    std::string line;
    bool inCertificate = false;
    // Takes the value when the line starts with two blanks and the key: "  ID:         0101"
    // stores "0101". Something other than blanks must follow the key, since substr needs a
    // position inside the line. The line is captured by reference, so each call sees the one just
    // read.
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
            // The heading of another kind of object switches collecting off, or the label and ID
            // of a key would overwrite those of the certificate listed before it.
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
    // d2i_X509 moves the pointer it is given past what it has read, so it gets a copy.
    const unsigned char* cursor = der.data();
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    // On unreadable DER only the id is set. The test rejects such an entry by its empty label
    // before it compares any lists.
    if (certificate == nullptr)
        return expected;
    const X509_NAME* subject = X509_get_subject_name(certificate);
    char cn[256] = {0};
    if (X509_NAME_get_text_by_NID(subject, NID_commonName, cn, sizeof(cn)) > 0)
        expected.label = cn;
    BIO* text = BIO_new(BIO_s_mem());
    // Names are short ones such as CN, parts are joined by a comma and a blank, and special
    // characters are escaped as in RFC 2253. That standard's reversed order is a flag of its own
    // and is not asked for, so the parts keep the certificate's order.
    X509_NAME_print_ex(text, subject, 0, XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | ASN1_STRFLGS_ESC_2253);
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(text, &bytes);
    // The bytes belong to the BIO and have no terminating null, so they are copied by length
    // before BIO_free.
    expected.subject = "DN: " + std::string(bytes, static_cast<size_t>(length));
    BIO_free(text);
    // Freed last, because subject points into the certificate and is not a copy.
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
    // "DN: " alone is four characters, so a longer subject proves that a name was printed. This
    // keeps the comparison below from passing on entries that are empty on both sides.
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
    // The whole heading line, kept unchanged: the blank at the end of "Private Key Object; RSA "
    // is part of what the tests compare.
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
        // These lines also start in the first column and would otherwise be taken for the heading
        // of an object.
        if (line.empty() || line.rfind("Using slot", 0) == 0 || line.rfind("warning:", 0) == 0)
            continue;
        if (!line.empty() && line[0] != ' ')
        {
            listed.push_back({line, "", "", ""});
            continue;
        }
        // Indented text before the first heading belongs to no object, and back() needs a list
        // that is not empty.
        if (listed.empty())
            continue;
        // The pointers are taken afresh for each line, since a push_back can move the entries they
        // point to.
        for (auto [key, into] : {std::pair<const char*, std::string*>{"  label:", &listed.back().label},
                                 {"  ID:", &listed.back().id},
                                 {"  Usage:", &listed.back().usage}})
            if (line.rfind(key, 0) == 0)
                *into = line.substr(line.find_first_not_of(' ', strlen(key)));
    }
    // Has to happen before sorting: the label ranks before the id, so certificates still carrying
    // labels could end up in another order than the expected ones with blank labels.
    for (ListedObject& o : listed)
        if (o.heading.rfind("Certificate Object;", 0) == 0)
            o.label.clear();
    std::sort(listed.begin(), listed.end());
    return listed;
}

} // namespace

// Two cards of one kind are two tokens, each named by its own CHUID.
TEST_F(PivTokenTest, TwoCardsShowTwoSerials)
{
    // The cards are declared before their connections, so they are destroyed after them.
    CPivCard first{PivCardDescription()};
    CPivCard second{PivCardDescription()};
    std::unique_ptr<pcsctest::CVpcdConnection> one = m_sandbox->insertCard(0, first);
    std::unique_ptr<pcsctest::CVpcdConnection> two = m_sandbox->insertCard(1, second);
    ASSERT_TRUE(one && two) << m_sandbox->getError();
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SLOT_ID slots[4];
    // On input the room in slots, on output the number of slots written. CK_TRUE limits the list
    // to slots with a token present, hence exactly 2.
    CK_ULONG count = 4;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    ASSERT_EQ(count, 2u);
    std::vector<std::string> serials;
    for (CK_ULONG i = 0; i < count; ++i)
    {
        CK_TOKEN_INFO info;
        ASSERT_EQ(f->C_GetTokenInfo(slots[i], &info), CKR_OK);
        serials.push_back(field(info.serialNumber, sizeof(info.serialNumber)));
    }
    EXPECT_NE(serials[0], serials[1]);
    // Two different serials could still include one made of zeros alone, so each is checked on its
    // own.
    for (const std::string& serial : serials)
        EXPECT_NE(serial, std::string(16, '0'));
    f->C_Finalize(nullptr);
    m_sandbox->removeCard(1, two);
    m_sandbox->removeCard(0, one);
}

// Adds the listing of a card's objects as a logged-in user sees them, for tests that compare it
// with what the card was described to hold.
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
    // Logs in first, because PKCS#11 shows private objects only to a logged-in user. The raw text
    // is kept in m_output, so a test can add it to its failure message after the call has returned
    // the parsed list.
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
    CSelfSignedCertificate::Options usage;
    usage.keyUsage = 1; // digitalSignature
    m_card->addCertificate(0x9A, usage);
    // The value has one bit per X.509 KeyUsage position: digitalSignature is position 0, so 1, and
    // keyEncipherment is position 2, so 4; together 5.
    usage.keyUsage = 1 | 4; // and keyEncipherment
    m_card->addCertificate(0x9C, usage);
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

// The counterpart of the key discovery test, with applet version 2.34 instead of 2.35 and
// certificates without a KeyUsage. The RSA key, which only signed there, is now expected to
// decrypt and unwrap as well, and its public key to encrypt and wrap.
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
    // The card stays inserted throughout; only the settings change, which the new host folder of
    // each run picks up. The first row shows that no setting at all behaves like "0".
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.configuration);
        m_configuration = r.configuration;
        std::vector<ListedObject> listed = listAll();
        const bool chuid = std::any_of(listed.begin(), listed.end(),
                                       [](const ListedObject& o) {
                                           // pkcs11-tool prints the label of a data object in
                                           // quotes, so they are part of the text compared.
                                           return o.heading.rfind("Data object", 0) == 0 &&
                                                  o.label == "'Card Holder Unique Identifier'";
                                       });
        EXPECT_EQ(chuid, r.shown) << m_output;
        if (!r.shown)
        {
            // Stricter than the check above: with discovery off no data object may appear at all,
            // not just no CHUID.
            EXPECT_EQ(m_output.find("Data object"), std::string::npos) << m_output;
        }
    }
}

namespace
{

// A file that cannot be opened gives empty bytes, so a signature the tool never wrote fails
// verification and does not stop the test here.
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

// Each key signs twice, once with a mechanism that expects the finished hash and once with one
// that hashes on the token. Both signatures must verify over the same message.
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
    // The process id keeps test processes running at the same time out of each other's files.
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
        // Refers to the vectors above, which therefore have to outlive the table.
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
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the tool reads it.
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(r.input.data()),
                   static_cast<std::streamsize>(r.input.size()));
        // Without this, a run that writes nothing could pass on the signature the previous row
        // left behind.
        fs::remove(out);
        // By default pkcs11-tool writes an ECDSA signature as the two raw numbers; the openssl
        // format gives the DER that verifies expects. RSA signatures need no such option.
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

namespace
{

// The PIN dialog server's socket lives under XDG_RUNTIME_DIR: a folder of
// the test's own, empty unless the test serves dialogs there.
class PivPinAlwaysTest : public PivProfileTokenTest
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so it needs a writable buffer and not a constant
        // string.
        std::string pattern = (fs::temp_directory_path() / "velka-piv-always-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern.c_str();
        // Set before the base SetUp, so that whatever is started from there on, client processes
        // included, sees this folder and not the user's own.
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        PivProfileTokenTest::SetUp();
        // A skip in the base SetUp returns only from that function and this one continues, so the
        // sandbox has to be checked again before a card is inserted.
        if (m_sandbox != nullptr)
            insertCard(PivCardDescription(), {0x9A, 0x9C});
    }
    void TearDown() override
    {
        // The base comes first, so the variable and the folder last until the provider has been
        // torn down. The error code overload of remove_all reports a failure without throwing.
        PivProfileTokenTest::TearDown();
        unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    // Gives 0, which PKCS#11 never uses for a valid object, when the search fails or finds
    // nothing. It asks for one match at most, so a second key with the same id would go unnoticed.
    CK_OBJECT_HANDLE privateKey(CK_SESSION_HANDLE session, const Bytes& id)
    {
        CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE wanted[] = {{CKA_CLASS, &objectClass, sizeof(objectClass)},
                                 {CKA_ID, const_cast<unsigned char*>(id.data()), id.size()}};
        CK_OBJECT_HANDLE handle = 0;
        CK_ULONG found = 0;
        if (f->C_FindObjectsInit(session, wanted, 2) != CKR_OK)
            return 0;
        f->C_FindObjects(session, &handle, 1, &found);
        // Ends the search even when nothing was found; a session holds one search at a time, and
        // the next C_FindObjectsInit would be refused.
        f->C_FindObjectsFinal(session);
        return found == 1 ? handle : 0;
    }
    CK_BBOOL alwaysAuthenticate(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key)
    {
        // Neither CK_FALSE (0) nor CK_TRUE (1), so a value the provider did not write fails either
        // expectation.
        CK_BBOOL value = 2;
        CK_ATTRIBUTE a = {CKA_ALWAYS_AUTHENTICATE, &value, sizeof(value)};
        EXPECT_EQ(f->C_GetAttributeValue(session, key, &a, 1), CKR_OK);
        return value;
    }
    fs::path m_dir;
};

// The binary form of the ids pkcs11-tool prints as 0100 and 0101 and a PKCS#11 URI writes as
// %01%00 and %01%01.
const Bytes kSignatureKey{0x01, 0x00};
const Bytes kAuthenticationKey{0x01, 0x01};

} // namespace

// The digital signature key (9C) wants the PIN at every use: it says so, a
// context-specific login authorises exactly the next signature with no
// dialog, and without one the PIN dialog asks.
TEST_F(PivPinAlwaysTest, ThePinAtEveryUseKeyTakesAContextLoginOrAsksThroughTheDialog)
{
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_UTF8CHAR pin[] = "123456";
    ASSERT_EQ(f->C_Login(session, CKU_USER, pin, 6), CKR_OK);
    const CK_OBJECT_HANDLE signing = privateKey(session, kSignatureKey);
    const CK_OBJECT_HANDLE authentication = privateKey(session, kAuthenticationKey);
    ASSERT_NE(signing, 0u);
    ASSERT_NE(authentication, 0u);
    EXPECT_EQ(alwaysAuthenticate(session, signing), CK_TRUE);
    EXPECT_EQ(alwaysAuthenticate(session, authentication), CK_FALSE);

    const Bytes data{'o', 'n', 'e', ' ', 'u', 's', 'e'};
    Bytes digest = sha256(data);
    CK_MECHANISM ecdsa = {CKM_ECDSA, nullptr, 0};
    // Runs one signature and stops at the first call that fails, whose code is left in rv; the
    // result is then empty. The context login has to stand between C_SignInit and C_Sign, because
    // it applies to the operation already started.
    auto signOnce = [&](bool contextLogin, CK_RV& rv) -> Bytes
    {
        // Room for the two raw numbers of a signature on a curve up to P-521, 66 bytes each;
        // C_Sign sets length to the size really used.
        Bytes raw(132);
        CK_ULONG length = raw.size();
        rv = f->C_SignInit(session, &ecdsa, signing);
        if (rv == CKR_OK && contextLogin)
            rv = f->C_Login(session, CKU_CONTEXT_SPECIFIC, pin, 6);
        if (rv == CKR_OK)
            rv = f->C_Sign(session, digest.data(), digest.size(), raw.data(), &length);
        raw.resize(rv == CKR_OK ? length : 0);
        return raw;
    };
    {
        // No dialog server: only the context-specific login signs.
        CK_RV rv = CKR_OK;
        const Bytes signature = signOnce(true, rv);
        ASSERT_EQ(rv, CKR_OK);
        EXPECT_TRUE(verifies(m_card->getKey(0x9C), data, velkatest::derEcdsaSignature(signature)));
        signOnce(false, rv);
        EXPECT_EQ(rv, CKR_CANCEL) << "the login served one signature only";
        // A context-specific login needs an operation of such a key.
        EXPECT_EQ(f->C_Login(session, CKU_CONTEXT_SPECIFIC, pin, 6), CKR_OPERATION_NOT_INITIALIZED);
    }
    {
        // Listens in the folder XDG_RUNTIME_DIR names and has a single answer ready, "O MA==
        // MTIzNDU2", whose last part is the PIN in Base64.
        velkatest::CScriptedGuiServer gui(
            (m_dir / "velka-gui.socket").string(),
            {"O " + velkatest::base64("0") + " " + velkatest::base64("123456")});
        ASSERT_TRUE(gui.isListening());
        CK_RV rv = CKR_OK;
        const Bytes signature = signOnce(false, rv);
        ASSERT_EQ(rv, CKR_OK);
        EXPECT_TRUE(verifies(m_card->getKey(0x9C), data, velkatest::derEcdsaSignature(signature)));
        // Stopped before the served requests are read, so the count is final.
        gui.stop();
        const auto served = gui.served();
        ASSERT_EQ(served.size(), 1u) << "one dialog for one signature";
        EXPECT_EQ(served[0].request.rfind("GETPINCOMBOVALUE ", 0), 0u);
    }
    f->C_CloseSession(session);
}

// pkcs11-tool, p11tool and OpenSSL through libp11 sign with 9C without a
// dialog server, each logging in for the key the way it does.
using PivPinAlwaysClientTest = PivPinAlwaysTest;

TEST_F(PivPinAlwaysClientTest, ClientsSignWithThePinAtEveryUseKeyWithoutADialog)
{
    const fs::path work = m_dir / "work";
    fs::create_directories(work);
    const Bytes data{'s', 'i', 'g', 'n', 'e', 'd', ' ', 'b', 'y', ' ', '9', 'C'};
    const Bytes digest = sha256(data);
    // The file holds the digest, since plain ECDSA signs a finished hash; the checks below pass
    // the message and let verifies hash it.
    std::ofstream(work / "h.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(digest.data()), static_cast<std::streamsize>(digest.size()));
    const std::string h = "'" + (work / "h.bin").string() + "'";

    std::string output;
    EXPECT_EQ(runPkcs11Tool("--login --pin 123456 --sign --id 0100 -m ECDSA --signature-format openssl -i " +
                                h + " -o '" + (work / "tool.sig").string() + "'",
                            output),
              0)
        << output;
    EXPECT_TRUE(verifies(m_card->getKey(0x9C), data, readFile(work / "tool.sig"))) << output;

    output.clear();
    // The copied program and $PWD resolve in the host folder, and %01%00 in the URI is the key id
    // 0100. p11tool verifies its test signature itself, so its message is checked and no file.
    EXPECT_EQ(
        runClient({"/usr/bin/p11tool"},
                  "./p11tool --provider \"$PWD/libQelCryptoki.so\" --login --set-pin=123456 --test-sign "
                  "'pkcs11:id=%01%00;type=private'",
                  output),
        0)
        << output;
    EXPECT_NE(output.find("Verifying against public key in the token... ok"), std::string::npos) << output;

    // libp11 asks its own prompt for such a key: a terminal answers it.
    output.clear();
    // script gives openssl a pseudo-terminal, and echo supplies the line typed at its prompt. The
    // -e option passes on openssl's exit status, which is then that of the pipeline, and /dev/null
    // takes the recording. With OPENSSL_CONF set to /dev/null the system's configuration plays no
    // part. pkeyutl writes ECDSA signatures as DER, so the file needs no conversion.
    EXPECT_EQ(runClient({"/usr/bin/openssl"},
                        "echo 123456 | OPENSSL_CONF=/dev/null PKCS11_MODULE_PATH=\"$PWD/libQelCryptoki.so\" "
                        "script -qec \"./openssl pkeyutl -engine pkcs11 -keyform engine -inkey "
                        "'pkcs11:id=%01%00;type=private;pin-value=123456' -sign -in " +
                            h + " -out '" + (work / "libp11.sig").string() + "'\" /dev/null",
                        output),
              0)
        << output;
    EXPECT_TRUE(verifies(m_card->getKey(0x9C), data, readFile(work / "libp11.sig"))) << output;

    output.clear();
    EXPECT_EQ(runPkcs11Tool("--test --login --pin 123456", output), 0) << output;
    EXPECT_NE(output.find("No errors"), std::string::npos) << output;
}

// Every hash-and-sign mechanism the PIV token lists signs the DigestInfo
// of its hash, as OpenSSL checks it: by verification where OpenSSL has the
// digest, by recovering the signed block for MD2 and RIPEMD-128.
TEST_F(PivProfileTokenClientTest, EveryHashAndSignMechanismSignsItsDigestInfo)
{
    insertCard(PivCardDescription(), {0x9A});
    const fs::path folder = fs::temp_directory_path() / ("velka-piv-digests-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const Bytes data{'a', 'b', 'c'};
    std::ofstream(folder / "abc", std::ios::binary).write("abc", 3);
    const struct
    {
        const char* mechanism;
        // Each row sets exactly one of this and recovered, and which one is null decides how the
        // signature is checked.
        const char* digest;    // OpenSSL's name, or null when it lacks the hash
        const char* recovered; // DigestInfo of "abc", for those it lacks
    } rows[] = {
        {"MD2-RSA-PKCS", nullptr, "3020300c06082a864886f70d020205000410da853b0d3f88d99b30283a69e6ded6bb"},
        {"MD5-RSA-PKCS", "MD5", nullptr},
        {"SHA1-RSA-PKCS", "SHA1", nullptr},
        {"RIPEMD128-RSA-PKCS", nullptr, "301d300906052b2403020205000410c14a12199c66e4ba84636b0f69144c77"},
        {"RIPEMD160-RSA-PKCS", "RIPEMD160", nullptr},
        {"SHA256-RSA-PKCS", "SHA256", nullptr},
        {"SHA384-RSA-PKCS", "SHA384", nullptr},
        {"SHA512-RSA-PKCS", "SHA512", nullptr},
    };
    EVP_PKEY* key = m_card->getKey(0x9A);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.mechanism);
        const fs::path out = folder / "abc.sig";
        // Each row writes to the same file, so the signature of the row before has to go first.
        fs::remove(out);
        std::string output;
        ASSERT_EQ(runPkcs11Tool(std::string("--login --pin 123456 --sign --id 0101 -m ") + row.mechanism +
                                    " -i '" + (folder / "abc").string() + "' -o '" + out.string() + "'",
                                output),
                  0)
            << output;
        const Bytes signature = readFile(out);
        if (row.digest != nullptr)
        {
            EVP_MD_CTX* context = EVP_MD_CTX_new();
            const EVP_MD* md = EVP_get_digestbyname(row.digest);
            ASSERT_NE(md, nullptr);
            EXPECT_TRUE(
                EVP_DigestVerifyInit(context, nullptr, md, nullptr, key) == 1 &&
                EVP_DigestVerify(context, signature.data(), signature.size(), data.data(), data.size()) == 1)
                << output;
            EVP_MD_CTX_free(context);
            continue;
        }
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
        // Large enough for an RSA key of up to 4096 bits. length goes in as the room available and
        // comes back as the size recovered.
        Bytes block(512);
        size_t length = block.size();
        // Recovers the block with the public key and strips the PKCS#1 v1.5 padding. No digest is
        // set on the context, so OpenSSL returns the whole DigestInfo and not just the hash in it.
        ASSERT_TRUE(
            EVP_PKEY_verify_recover_init(context) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_verify_recover(context, block.data(), &length, signature.data(), signature.size()) == 1);
        EVP_PKEY_CTX_free(context);
        block.resize(length);
        std::string text;
        for (unsigned char b : block)
        {
            static const char digits[] = "0123456789abcdef";
            // The high half of the byte comes first, so 0x3a becomes "3a", in lower case like the
            // table.
            text += digits[b >> 4];
            text += digits[b & 0x0F];
        }
        EXPECT_EQ(text, row.recovered);
    }
    fs::remove_all(folder);
}
