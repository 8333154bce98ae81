// The IAS-ECC module through the private pcscd: secure messaging set up by
// the module's reader binding and a login under it, and the card shown as
// a token by pkcs11-tool over the provider.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CTextLogSink.h"
#include "CVpcdConnection.h"
#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/IasTestSettings.h"
#include "IasModuleTestSupport.h"
#include "Reader/CPCSCReader.h"
#include "TestHex.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "cards/ias/IasCardCrypto.h"
#include "client/CClientHost.h"

using pcsctest::CIasCardImage;
using pcsctest::CIasEccCard;
using velkatest::fromHex;
namespace fs = std::filesystem;

namespace
{

// Sixteen bytes in hex. The module's settings and the card image both receive this value, so the
// two sides have to change together.
const char kTransportKey[] = "0123456789ABCDEFFEDCBA9876543210";
// Thirty-two bytes in hex, stored in the image beside the transport key. The trace test runs them
// through that key to learn which bytes must stay out of the log.
const char kAuthKeys[] = "0016FA94EB6EA63F9D7951FD88FCA98B4703AB31C1BDE5D97696E0495805C94C";

class IasModulePcscTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Settings are loaded before a test creates its module. A failed ASSERT in here also keeps
        // the test body from running.
        ASSERT_TRUE(loadIasSettings(kTransportKey));
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        m_image = CIasCardImage::makeDefault();
        // The keys go into the image before the card is constructed from it.
        m_image.addSecureMessaging(fromHex(kTransportKey), fromHex(kAuthKeys));
        m_card = std::make_unique<CIasEccCard>(m_image);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    }
    // The connection was made on *m_card, so it ends here while the card still exists.
    void TearDown() override { m_inserted.reset(); }

    // The engine's PC/SC reader on the sandbox's card, powered; null on failure.
    CPCSCReader* openReader()
    {
        // The caller owes one Release() for a reader it gets back; on failure that is done here.
        CPCSCReader* reader = new CPCSCReader();
        reader->setName(m_sandbox->getReaderName(0).c_str());
        if (reader->open(SCARD_SHARE_SHARED) != 0 || reader->powerOn() != 0)
        {
            reader->Release();
            return nullptr;
        }
        return reader;
    }
    void bind(CIASCardModule& module, CPCSCReader* reader)
    {
        // The profile is built from m_image, which the card was made from too, so its PIN objects
        // match the card's. The test does not keep or delete the profile once it is handed over.
        module.setAid(CString(hexOf(CIasCardImage::DEFAULT_AID).c_str()));
        module.setReader(reader);
        module.setPersoDesc(new CIasTestProfile(&module, m_image));
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    CIasCardImage m_image;
    std::unique_ptr<CIasEccCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
};

TEST_F(IasModulePcscTest, TheReaderBindingSetsUpSecureMessagingAndTheUserLogsInUnderIt)
{
    CPCSCReader* reader = openReader();
    ASSERT_NE(reader, nullptr);
    {
        // The inner block destroys the module before the reader it was given is released.
        CIASCardModule module;
        bind(module, reader);
        unsigned int tries = 0;
        PinHolder pin("1234");
        ASSERT_EQ(module.authenticatePin(L"user", &pin, 4, &tries), 0u);
        EXPECT_EQ(module.isAuthenticate(), 1);
        {
            // The card also answers commands arriving through pcscd, so its state is read under
            // its own mutex.
            std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
            ASSERT_NE(m_card->getSecureMessaging(), nullptr);
            EXPECT_EQ(m_card->getSecureMessaging()->getMethod(),
                      iascard::CIasSecureMessaging::Method::DiffieHellman);
            // A session that was set up but not used would leave this at 0; the login must have
            // sent something through it.
            EXPECT_GE(m_card->getSecureMessaging()->getProtectedCommands(), 1u);
        }
        EXPECT_EQ(module.isPinVerified(L"user", &tries), 0u);
        // Logging out clears the card's verified state.
        module.deauthenticate(L"user", 0);
        EXPECT_EQ(module.isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
        EXPECT_EQ(tries, 3u);
    }
    reader->Release();
}

TEST_F(IasModulePcscTest, TheKeyFileAnswerIsTracedByLengthOnly)
{
    std::string trace;
    // The sink writes into the local string, so the logger is closed below before the string is
    // searched and goes out of scope.
    CLogger::getInstance(__FILE__, __LINE__)->addLogger(new velkatest::CTextLogSink(trace));
    // Loaded a second time, replacing what SetUp gave, and before the module of this test exists.
    ASSERT_TRUE(loadIasSettings(kTransportKey, true));
    CPCSCReader* reader = openReader();
    ASSERT_NE(reader, nullptr);
    {
        CIASCardModule module;
        bind(module, reader);
        PinHolder pin("1234");
        ASSERT_EQ(module.authenticatePin(L"user", &pin, 4, nullptr), 0u);
    }
    reader->Release();
    CLogger::close();

    // The data are dumped (EF.SN.ICC's answer shows its bytes), but key file
    // 8008's 32 bytes go by length only.
    EXPECT_NE(trace.find("5A 0A"), std::string::npos) << trace;
    // 34 is the 32 bytes of the key file plus the two status bytes.
    EXPECT_NE(trace.find("Return : 34 bytes, SW 9000"), std::string::npos) << trace;
    const pcsctest::Bytes keyFile = iascard::tdesCbc(fromHex(kTransportKey), fromHex(kAuthKeys), true);
    // The 32 bytes are searched as eight groups of four, at offsets 0, 4 and so on to 28, spaced
    // as in the dump ("5A 0A"). A partial dump that holds one whole group is therefore caught too.
    for (size_t at = 0; at + 4 <= keyFile.size(); at += 4)
    {
        std::string bytes;
        for (size_t i = at; i < at + 4; ++i)
            bytes += (i == at ? "" : " ") + hexOf(pcsctest::Bytes{keyFile[i]});
        EXPECT_EQ(trace.find(bytes), std::string::npos) << bytes << "\n" << trace;
    }
}

// Real clients over the provider; their suite carries the label "clients".
using IasModulePcscClientTest = IasModulePcscTest;

TEST_F(IasModulePcscClientTest, Pkcs11ToolShowsTheToken)
{
    velkatest::CClientHost host(VELKA_IAS_HOST_DIR);
    ASSERT_TRUE(host.ready());
    const velkatest::ClientOutcome outcome = host.pkcs11Tool("-T", false);
    const std::string& output = outcome.output;
    EXPECT_EQ(outcome.status, 0) << output;
    // The token information of the default application's EF.CIAInfo.
    EXPECT_NE(
        output.find("Slot 0 (0x0): " + m_sandbox->getReaderName(0) + "\n  token label        : WQ Velka\n"),
        std::string::npos)
        << output;
    EXPECT_NE(output.find("token manufacturer : Velka\n"), std::string::npos) << output;
    EXPECT_NE(output.find("token initialized"), std::string::npos) << output;
}

} // namespace
