// The sign request end to end: the real panels under Xvfb, the module
// chosen by the card's ATR through the private pcscd, the provider on the
// virtual PIV card. A PIN typed into the panel, a wrong one first, and the
// reader's pin pad (the PIN-entry stand-in, scripted) for the second
// reader, whose settings entry names it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "../common/TestLogDir.h"
#include "../common/TestModulePaths.h"
#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "HandledPanels.h"
#include "ScreenHands.h"
#include "TestSignatures.h"
#include "cards/piv/CPivCard.h"
#include "common/Hex.h"
#include "common/PKCS11Path.h"
#include "gui/GuiTestSupport.h"
#include "npapi/PINPanel.h"

using pcsctest::Bytes;
using pennontest::clickOn;
using pennontest::HandledPanels;
using pennontest::Hands;
using pennontest::typeKeys;
using pivcard::CPivCard;
using pivcard::PivCardDescription;
using pivcard::Rule;
namespace alg = pivcard::alg;

namespace
{

// The host's ATR table row of this system's own card.
const Bytes kOwnCardAtr = {0x3B, 0xDB, 0x96, 0x00, 0x80, 0xB1, 0xFE, 0x45, 0x1F, 0x83, 0x00,
                           0x12, 0x23, 0x3F, 0x53, 0x65, 0x49, 0x44, 0x0F, 0x90, 0x00, 0xF1};
// The settings bind the PIN-entry stand-in to this reader only.
const unsigned kPlainReader = 0;
const unsigned kPinPadReader = 1;
const char kScript[] = "VELKA_READER_SCRIPT";

void typePinAndConfirm(PINDialog& dialog, const std::string& pin)
{
    clickOn(dialog.pinField());
    typeKeys(pin);
    clickOn(dialog.okButton());
}

class PanelsOnPivCard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        PivCardDescription description;
        description.atr = kOwnCardAtr;
        description.keys = {{0x9A, alg::RSA2048, Rule::Pin}};
        m_card = std::make_unique<CPivCard>(description);
        m_certificate = m_card->addCertificates({0x9A}, {})[0x9A];
        startLog();
    }
    void TearDown() override
    {
        unsetenv(kScript);
        if (HasFailure())
        {
            for (const std::string& line : logLines())
                fprintf(stderr, "log: %s\n", line.c_str());
        }
        removeLog();
        if (m_inserted)
            m_sandbox->removeCard(m_reader, m_inserted);
    }

    void insert(unsigned reader)
    {
        m_reader = reader;
        m_inserted = m_sandbox->insertCard(reader, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    }

    // The request for the card's signing certificate, the module chosen by
    // the present card's ATR from a table whose own module is the build's.
    PennonDictionary sign(HandledPanels& panels)
    {
        Pkcs11ModulePaths paths = modulePathsIn("/nonexistent");
        paths.own = VELKA_QELCRYPTOKI_PATH;
        const Pkcs11ModuleTable table(paths);
        const std::string cert = toHex(m_certificate);
        const PennonDictionary request = {
            {"hash", toHex(m_hash)}, {"cert", cert}, {"origin", "https://bank.example"}};
        return PINPanel::show(request, cert, panels, [&table] { return getPkcs11ModulePath(table); });
    }

    void expectSignature(const PennonDictionary& reply)
    {
        ASSERT_EQ(reply.count("result"), 1u);
        ASSERT_EQ(reply.at("result"), "ok");
        EXPECT_TRUE(velkatest::certificateSignedHash(m_certificate, m_hash, fromHex(reply.at("signature"))));
    }

    unsigned triesLeft()
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return static_cast<unsigned>(m_card->getTriesLeft(0x80));
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CPivCard> m_card;
    Bytes m_certificate;
    const Bytes m_hash = velkatest::sha256("contract to sign");
    unsigned m_reader = 0;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
};

TEST_F(PanelsOnPivCard, TypedPinSignsAndAWrongOneFirstBringsASecondPanel)
{
    insert(kPlainReader);
    Hands wrong;
    wrong.onScreen = [](PINDialog& dialog)
    {
        EXPECT_EQ(dialog.progressBar(), nullptr);
        typePinAndConfirm(dialog, "654321");
    };
    Hands right;
    right.onScreen = [](PINDialog& dialog)
    {
        const std::string text = guitest::readWindowText(&dialog, "piv-second-panel");
        EXPECT_NE(text.find("Incorrect PIN! Tries left: 2"), std::string::npos) << text;
        EXPECT_NE(text.find("bank.example"), std::string::npos) << text;
        typePinAndConfirm(dialog, "123456");
    };
    HandledPanels panels({wrong, right});
    expectSignature(sign(panels));
    EXPECT_EQ(panels.count(), 2u);
    EXPECT_EQ(triesLeft(), 3u);
}

TEST_F(PanelsOnPivCard, PinTypedOnThePinPadSigns)
{
    setenv(kScript, "type:123456", 1);
    insert(kPinPadReader);
    HandledPanels panels({Hands()});
    expectSignature(sign(panels));
    ASSERT_EQ(panels.count(), 1u);
    EXPECT_TRUE(panels.record(0)->pinpad);
}

TEST_F(PanelsOnPivCard, CancelOnThePinPadIsAUserCancel)
{
    setenv(kScript, "cancel", 1);
    insert(kPinPadReader);
    HandledPanels panels({Hands()});
    EXPECT_EQ(sign(panels), (PennonDictionary{{"result", "user_cancel"}}));
    ASSERT_EQ(panels.count(), 1u);
    EXPECT_TRUE(panels.record(0)->pinpad);
    EXPECT_EQ(triesLeft(), 3u);
}

} // namespace
