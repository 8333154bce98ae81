// The Sorvan V3 token through the provider and the private pcscd, driven by
// pkcs11-tool: the settings route the virtual card to the module, which
// shows the token of the card's CIAInfo.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "ClientRequirement.h"
#include "cards/sorvan/CSorvanV3Card.h"
#include "cards/sorvan/CSorvanV3CardImage.h"
#include "client/CClientHost.h"

using sorvancard::CSorvanV3Card;
using sorvancard::CSorvanV3CardImage;
namespace fs = std::filesystem;

namespace
{

class SorvanV3TokenClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELKA_REQUIRE_CLIENT(fs::exists("/usr/bin/pkcs11-tool"), "pkcs11-tool");
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        CSorvanV3Card::Options options;
        options.smPins = {CSorvanV3Card::USER, CSorvanV3Card::SIGNATURE, CSorvanV3Card::ADMIN};
        m_card = std::make_unique<CSorvanV3Card>(options);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        m_host = std::make_unique<velkatest::CClientHost>(VELKA_SORVANV3_HOST_DIR);
        ASSERT_TRUE(m_host->ready());
    }
    void TearDown() override
    {
        m_inserted.reset();
        m_host.reset();
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CSorvanV3Card> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    std::unique_ptr<velkatest::CClientHost> m_host;
};

TEST_F(SorvanV3TokenClientTest, TheTokenShowsTheCIAInfoLabel)
{
    velkatest::ClientOutcome listed = m_host->pkcs11Tool("-T", true);
    EXPECT_EQ(listed.exitCode(), 0) << listed.output;
    EXPECT_NE(listed.output.find(CSorvanV3CardImage::LABEL), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("login required"), std::string::npos) << listed.output;
}

TEST_F(SorvanV3TokenClientTest, ALoginUnderSecureMessagingListsTheObjects)
{
    velkatest::ClientOutcome login = m_host->pkcs11Tool("--login --pin 1234 --list-objects", true);
    EXPECT_EQ(login.exitCode(), 0) << login.output;
    velkatest::ClientOutcome wrong = m_host->pkcs11Tool("--login --pin 9999 --list-objects", true);
    EXPECT_NE(wrong.output.find("CKR_PIN_INCORRECT"), std::string::npos) << wrong.output;
}

} // namespace
