// The Sorvan 2.2 token through the provider and the private pcscd, driven
// by pkcs11-tool: the token's label and flags, logins that cost the card's
// tries, a PIN change, and a login typed on a pin pad (the reader-module
// stand-in types the scripted PIN).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "ClientRequirement.h"
#include "cards/sorvan22/CSorvan22Card.h"
#include "client/CClientHost.h"

using sorvan22card::CSorvan22Card;
using sorvan22card::Sorvan22CardDescription;
namespace fs = std::filesystem;

namespace
{

class Sorvan22TokenClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELKA_REQUIRE_CLIENT(fs::exists("/usr/bin/pkcs11-tool"), "pkcs11-tool");
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
    }
    void TearDown() override
    {
        m_inserted.reset();
        m_host.reset();
    }

    // The card goes in, and pkcs11-tool runs beside the provider with these
    // settings; readers, when given, bind the virtual reader to a reader module.
    void insert(const Sorvan22CardDescription& description, const std::string& readers = "")
    {
        m_card = std::make_unique<CSorvan22Card>(description);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        m_host = std::make_unique<velkatest::CClientHost>(VELKA_SORVAN22_HOST_DIR);
        ASSERT_TRUE(m_host->ready());
        if (readers.empty())
            return;
        const fs::path file = m_host->root() / "QELMiddlewareConf.xml";
        std::ifstream in(file);
        std::string settings((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        settings.replace(settings.find("  <SmartCard>"), 0,
                         "  <Readers>\n    " + readers + "\n  </Readers>\n");
        std::ofstream(file) << settings;
    }

    // pkcs11-tool on the staged provider, with the environment given.
    velkatest::ClientOutcome tool(const std::string& arguments, const std::string& environment = "")
    {
        if (environment.empty())
            return m_host->pkcs11Tool(arguments, true);
        const fs::path program = m_host->stage("/usr/bin/pkcs11-tool");
        return m_host->run(environment + " '" + program.string() + "' --module '" +
                               m_host->provider().string() + "' " + arguments,
                           true);
    }

    unsigned triesLeft()
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return static_cast<unsigned>(m_card->getTriesLeft(CSorvan22Card::USER_PIN));
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CSorvan22Card> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    std::unique_ptr<velkatest::CClientHost> m_host;
};

TEST_F(Sorvan22TokenClientTest, TheTokenShowsTheCardsLabelOrTheFallback)
{
    insert(Sorvan22CardDescription());
    velkatest::ClientOutcome listed = tool("-T");
    EXPECT_EQ(listed.exitCode(), 0) << listed.output;
    EXPECT_NE(listed.output.find("Sorvan Test Token"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("login required"), std::string::npos) << listed.output;

    TearDown();
    Sorvan22CardDescription bare;
    bare.hasTokenInfo = false;
    insert(bare);
    listed = tool("-T");
    EXPECT_EQ(listed.exitCode(), 0) << listed.output;
    // Flags 5 (the random generator and the login) lack "initialized":
    // pkcs11-tool shows no more than that state.
    EXPECT_NE(listed.output.find("token state:   uninitialized"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("Sorvan Test Token"), std::string::npos) << listed.output;
}

TEST_F(Sorvan22TokenClientTest, LoginsAndAPinChange)
{
    insert(Sorvan22CardDescription());
    velkatest::ClientOutcome wrong = tool("--login --pin 9999 --list-objects");
    EXPECT_NE(wrong.exitCode(), 0) << wrong.output;
    EXPECT_NE(wrong.output.find("CKR_PIN_INCORRECT"), std::string::npos) << wrong.output;
    EXPECT_EQ(triesLeft(), 2u);

    velkatest::ClientOutcome right = tool("--login --pin 1234 --list-objects");
    EXPECT_EQ(right.exitCode(), 0) << right.output;
    EXPECT_EQ(triesLeft(), 3u);

    velkatest::ClientOutcome changed = tool("--login --pin 1234 --change-pin --new-pin 4321");
    EXPECT_EQ(changed.exitCode(), 0) << changed.output;
    velkatest::ClientOutcome old = tool("--login --pin 1234 --list-objects");
    EXPECT_NE(old.output.find("CKR_PIN_INCORRECT"), std::string::npos) << old.output;
    velkatest::ClientOutcome fresh = tool("--login --pin 4321 --list-objects");
    EXPECT_EQ(fresh.exitCode(), 0) << fresh.output;
}

TEST_F(Sorvan22TokenClientTest, APinPadLoginGoesThroughTheReaderModule)
{
    // A reader bound to the pin-pad module: the PIN is typed there.
    insert(Sorvan22CardDescription(), "<PinPad Name=\"Virtual\" Module=\"QelReaderPCSC2\"/>");
    velkatest::ClientOutcome listed = tool("-T");
    EXPECT_NE(listed.output.find("PIN pad present"), std::string::npos) << listed.output;
    velkatest::ClientOutcome login = tool("--login --list-objects", "VELKA_READER_SCRIPT=type:1234");
    EXPECT_EQ(login.exitCode(), 0) << login.output;
    velkatest::ClientOutcome wrong = tool("--login --list-objects", "VELKA_READER_SCRIPT=type:0000");
    EXPECT_NE(wrong.exitCode(), 0) << wrong.output;
    EXPECT_EQ(triesLeft(), 2u);
}

} // namespace
