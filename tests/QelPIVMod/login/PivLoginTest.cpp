// Logins and PIN changes on the virtual PIV card, served by the PIV module
// through the provider: through the provider's own interface and through
// pkcs11-tool. A wrong PIN costs one of the card's tries.
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "ProviderFixture.h"
#include "cards/piv/CPivCard.h"
#include "client/CClientHost.h"

using pivcard::CPivCard;
using pivcard::PivCardDescription;
namespace fs = std::filesystem;

namespace
{

// Puts one virtual card into reader 0 for each test and takes it out again afterwards. The card
// object stays reachable through m_card, so a test can read the try counter on the card itself and
// not just what the provider reports.
class PivLoginTest : public ProviderFixture
{
protected:
    void SetUp() override
    {
        // Comes first because TearDown reads a null m_sandbox as the sign that the rest of the
        // setup never ran.
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        ProviderFixture::SetUp();
        PivCardDescription description; // NPIVP, PIN 123456, three tries
        m_card = std::make_unique<CPivCard>(description);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    }
    void TearDown() override
    {
        if (m_sandbox == nullptr)
            return;
        // The provider is taken down while the card is still in its reader; the card is removed
        // after that.
        ProviderFixture::TearDown();
        if (m_inserted)
            m_sandbox->removeCard(0, m_inserted);
    }
    // Any failure of C_Initialize comes back as CKR_GENERAL_ERROR. The session is read/write
    // because C_SetPIN is refused in a read-only one.
    CK_RV openSession(CK_SESSION_HANDLE& session)
    {
        if (f->C_Initialize(nullptr) != CKR_OK)
            return CKR_GENERAL_ERROR;
        return f->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    }
    // Reads the counter of key reference 0x80, the PIV application PIN, and holds the card's mutex
    // until the value is returned.
    unsigned triesLeft()
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return m_card->getTriesLeft(0x80);
    }
    // pkcs11-tool on the provider of a host folder copy; its output and exit code.
    int pkcs11Tool(const std::string& arguments, std::string& output)
    {
        // Each call builds its own host, which is gone on return. A host that is not ready gives
        // -1 and leaves output as it was, so a test that expects a failure looks at the output
        // text as well as the exit code.
        velkatest::CClientHost host(VELKA_LOGIN_HOST_DIR);
        if (!host.ready())
            return -1;
        const velkatest::ClientOutcome outcome = host.pkcs11Tool(arguments, false);
        output = outcome.output;
        return outcome.exitCode();
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CPivCard> m_card;
    // Declared after m_card and so destroyed before it: the connection does not outlive the card
    // it was made for.
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
};

TEST_F(PivLoginTest, LoginThroughTheProvider)
{
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(openSession(session), CKR_OK);
    CK_UTF8CHAR wrong[] = "111111";
    EXPECT_EQ(f->C_Login(session, CKU_USER, wrong, 6), CKR_PIN_INCORRECT);
    EXPECT_EQ(triesLeft(), 2u);
    // Nine characters do not fit the 8-byte PIN block. The refusal costs no try, so the counter
    // stays at 2.
    CK_UTF8CHAR tooLong[] = "123456789";
    EXPECT_NE(f->C_Login(session, CKU_USER, tooLong, 9), CKR_OK);
    EXPECT_EQ(triesLeft(), 2u);
    CK_UTF8CHAR pin[] = "123456";
    EXPECT_EQ(f->C_Login(session, CKU_USER, pin, 6), CKR_OK);
    // The right PIN sets the counter back from 2 to 3.
    EXPECT_EQ(triesLeft(), 3u);
    f->C_CloseSession(session);
}

TEST_F(PivLoginTest, PinChangeThroughTheProvider)
{
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(openSession(session), CKR_OK);
    CK_UTF8CHAR pin[] = "123456";
    CK_UTF8CHAR newPin[] = "654321";
    ASSERT_EQ(f->C_Login(session, CKU_USER, pin, 6), CKR_OK);
    const CK_RV changed = f->C_SetPIN(session, pin, 6, newPin, 6);
    EXPECT_EQ(changed, CKR_OK);
    // A second C_Login is refused while the user is logged in, so the logout has to come before
    // the old and new PINs are tried.
    EXPECT_EQ(f->C_Logout(session), CKR_OK);
    EXPECT_EQ(f->C_Login(session, CKU_USER, pin, 6), CKR_PIN_INCORRECT);
    EXPECT_EQ(f->C_Login(session, CKU_USER, newPin, 6), CKR_OK);
    f->C_CloseSession(session);
}

// Real clients over the provider; their suite carries the label "clients".
using PivLoginClientTest = PivLoginTest;

TEST_F(PivLoginClientTest, Pkcs11ToolLogsIn)
{
    std::string output;
    EXPECT_NE(pkcs11Tool("--login --pin 111111 -O", output), 0) << output;
    EXPECT_NE(output.find("CKR_PIN_INCORRECT"), std::string::npos) << output;
    EXPECT_EQ(triesLeft(), 2u);
    EXPECT_EQ(pkcs11Tool("--login --pin 123456 -O", output), 0) << output;
    EXPECT_EQ(triesLeft(), 3u);
}

// The new PIN has seven digits, inside the 6 to 8 the card takes. The next two runs show that the
// change is kept on the card between separate runs of the tool.
TEST_F(PivLoginClientTest, Pkcs11ToolChangesThePin)
{
    std::string output;
    const int changed = pkcs11Tool("--login --pin 123456 --change-pin --new-pin 2468013", output);
    EXPECT_EQ(changed, 0) << output;
    EXPECT_NE(pkcs11Tool("--login --pin 123456 -O", output), 0) << output;
    EXPECT_NE(output.find("CKR_PIN_INCORRECT"), std::string::npos) << output;
    EXPECT_EQ(pkcs11Tool("--login --pin 2468013 -O", output), 0) << output;
}

} // namespace
