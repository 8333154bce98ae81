// The wrapper in front of the provider, through the private pcscd with the
// virtual IAS-ECC card in virtual-slot mode: the provider shows the
// "PIN1 (" and the "PIN2 (" slot, the wrapper and p11-kit in front of it
// only the first, and a signature made through the wrapper verifies.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "IasObjectImage.h"
#include "TestHex.h"
#include "cards/ias/CIasEccCard.h"
#include "client/CClientHost.h"
#include "p15card/CP15TestCard.h"

using pcsctest::Bytes;
using pcsctest::CCardFile;
using pcsctest::CIasCardImage;
using pcsctest::CIasEccCard;
using velkatest::fromHex;
using velkatest::toHex;
namespace fs = std::filesystem;

namespace
{

const char kTransportKey[] = "0123456789ABCDEFFEDCBA9876543210";
const char kAuthKeys[] = "00112233445566778899AABBCCDDEEFF0F1E2D3C4B5A69788796A5B4C3D2E1F0";
const std::uint16_t kQualifiedCdf = 0x7004;
const std::uint16_t kQualifiedCertificate = 0x7104;

using Outcome = velkatest::ClientOutcome;

class WrapperPcscClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        // The clients run from a folder holding their settings (virtual
        // slots on), the wrapper and the links to the provider's folder.
        m_client = std::make_unique<velkatest::CClientHost>(VELKA_WRAPPER_HOST_DIR);
        ASSERT_TRUE(m_client->ready());
        m_root = m_client->root();

        // The qualified application holds a certificate (of a key elsewhere):
        // the second-PIN slot then takes its name.
        Outcome issued =
            openssl("req -x509 -newkey rsa:2048 -nodes -keyout q.pem -subj '/CN=Quentin Qualified' "
                    "-days 2 -outform DER -out q.der");
        ASSERT_EQ(issued.status, 0) << issued.output;
        std::ifstream der(m_root / "q.der", std::ios::binary);
        const Bytes certificate{std::istreambuf_iterator<char>(der), std::istreambuf_iterator<char>()};

        m_image = iasobjects::makeObjectImage(false);
        m_image.addSecureMessaging(fromHex(kTransportKey), fromHex(kAuthKeys));
        const std::string qualified = "3F00/aid:" + toHex(CIasCardImage::QUALIFIED_AID);
        m_image.description.findFile(qualified + "/5031")->content =
            CP15TestCard::buildEFOD({{9, {0x44, 0x01}}, {5, {kQualifiedCdf >> 8, kQualifiedCdf & 0xFF}}});
        CCardFile* adf = m_image.description.mf->findChildByAid(CIasCardImage::QUALIFIED_AID);
        adf->addChild(CCardFile::makeTransparent(
            kQualifiedCdf,
            CP15TestCard::buildCDF({{"Qualified", {0x01}, false, false, kQualifiedCertificate, {}}})));
        adf->addChild(CCardFile::makeTransparent(kQualifiedCertificate, certificate));

        m_card = std::make_unique<CIasEccCard>(m_image);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();

        m_client->stage("/usr/bin/pkcs11-tool");
    }
    void TearDown() override
    {
        m_inserted.reset();
        m_client.reset();
    }

    // The clients' own leaks are not the provider's.
    Outcome run(const std::string& command) { return m_client->run(command, true, true); }
    void setVirtualSlots(bool on)
    {
        std::ifstream in(m_root / "QELMiddlewareConf.xml");
        std::string settings{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string key = "VirtualSlot=\"";
        const size_t at = settings.find(key);
        ASSERT_NE(at, std::string::npos);
        settings[at + key.size()] = on ? '1' : '0';
        fs::remove(m_root / "QELMiddlewareConf.xml");
        std::ofstream(m_root / "QELMiddlewareConf.xml") << settings;
    }
    Outcome tool(const std::string& module, const std::string& arguments)
    {
        return run("./pkcs11-tool --module ./" + module + " " + arguments);
    }
    Outcome openssl(const std::string& arguments) { return run("LD_PRELOAD= openssl " + arguments); }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    CIasCardImage m_image;
    std::unique_ptr<CIasEccCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    std::unique_ptr<velkatest::CClientHost> m_client;
    fs::path m_root;
};

const char kProvider[] = "libQelCryptoki.so";
const char kWrapper[] = "libQelPKCS11Wrapper.so";

TEST_F(WrapperPcscClientTest, TheWrapperHidesTheSecondPinSlotAndSignsThroughThePrimary)
{
    // The key and the certificate are made with plain slots, where the
    // token offers key generation; then virtual slots are switched on.
    setVirtualSlots(false);
    const std::string login = "--slot-index 0 --login --pin 1234 ";
    Outcome made = tool(kProvider, login + "--keypairgen --key-type RSA:2048 --id 02 --label wrapped-key");
    ASSERT_EQ(made.status, 0) << made.output;
    // A certificate of another key in the default application names the primary slot.
    Outcome issued =
        openssl("req -x509 -newkey rsa:2048 -nodes -keyout a.pem -subj '/CN=Alice Example' -days 2 "
                "-outform DER -out a.der");
    ASSERT_EQ(issued.status, 0) << issued.output;
    Outcome written = tool(kProvider, login + "--write-object a.der --type cert --id 03 --label alice");
    ASSERT_EQ(written.status, 0) << written.output;

    setVirtualSlots(true);
    Outcome direct = tool(kProvider, "-L");
    ASSERT_EQ(direct.status, 0) << direct.output;
    EXPECT_NE(direct.output.find("PIN1 (Alice Example"), std::string::npos) << direct.output;
    EXPECT_NE(direct.output.find("PIN2 (Quentin Qualified"), std::string::npos) << direct.output;

    Outcome wrapped = tool(kWrapper, "-L");
    ASSERT_EQ(wrapped.status, 0) << wrapped.output;
    EXPECT_NE(wrapped.output.find("PIN1 (Alice Example"), std::string::npos) << wrapped.output;
    EXPECT_EQ(wrapped.output.find("PIN2"), std::string::npos) << wrapped.output;

    {
        std::ofstream data(m_root / "data.txt");
        data << "signed through the forwarding wrapper";
    }
    Outcome exported = tool(kWrapper, "--slot-index 0 --read-object --type pubkey --id 02 -o pub.der");
    ASSERT_EQ(exported.status, 0) << exported.output;
    ASSERT_EQ(openssl("pkey -pubin -inform DER -in pub.der -out pub.pem").status, 0);
    Outcome signature = tool(kWrapper, login + "--sign --id 02 -m SHA256-RSA-PKCS -i data.txt -o data.sig");
    ASSERT_EQ(signature.status, 0) << signature.output;
    Outcome verified = openssl("dgst -sha256 -verify pub.pem -signature data.sig data.txt");
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;

    // p11-kit serving the wrapper: its remote helper runs from a private
    // view of its folder that holds the settings, as an installed one would.
    for (const char* helper : {"p11-kit-server", "p11-kit-remote"})
        fs::copy_file(fs::path("/usr/libexec/p11-kit") / helper, m_root / helper);
    const std::string socket = (m_root / "p11-kit.sock").string();
    const std::string script =
        "mount --bind \"$PWD\" /usr/libexec/p11-kit && "
        "eval \"$(p11-kit server -s -n '" +
        socket + "' --provider \"$PWD/" + kWrapper +
        "\" 'pkcs11:')\" && "
        "P11_KIT_SERVER_ADDRESS=\"$P11_KIT_SERVER_ADDRESS\" /usr/bin/pkcs11-tool --module " +
        VELKA_P11_KIT_CLIENT + " -L; status=$?; kill \"$P11_KIT_SERVER_PID\"; exit $status";
    Outcome served = run("unshare -m sh -c '" +
                         [&]
                         {
                             std::string quoted;
                             for (char c : script)
                                 quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
                             return quoted;
                         }() +
                         "'");
    ASSERT_EQ(served.status, 0) << served.output;
    EXPECT_NE(served.output.find("PIN1 (Alice Example"), std::string::npos) << served.output;
    EXPECT_EQ(served.output.find("PIN2"), std::string::npos) << served.output;
}

} // namespace
