// The real PIN panels under the test program's Xvfb, driven by X events
// (xdotool) as a person would, through the sign request over the fake
// PKCS#11 module: the PIN field's digit rule, OK at the minimum length, what
// the panels show (read back with tesseract), the pin-pad countdown and the
// worker's end reaching the modal run.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/textctrl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../common/FakeModuleTest.h"
#include "../common/TestLogDir.h"
#include "HandledPanels.h"
#include "HolderCertificate.h"
#include "ScreenHands.h"
#include "common/Hex.h"
#include "gui/GuiTestSupport.h"
#include "npapi/PINPanel.h"
#include "pkcs11fake/IFakePkcs11.h"

using p11fake::Bytes;
using p11fake::IFakePkcs11;
using p11fake::Object;
using p11fake::Slot;
using p11fake::valueOf;
using pennontest::clickOn;
using pennontest::HandledPanels;
using pennontest::Hands;
using pennontest::pressOnAlert;
using pennontest::readScreen;
using pennontest::typeKeys;

namespace
{

const Bytes kCertId = {0x01};
// 64 hex digits, so 32 bytes, the length of a SHA-256 digest.
const std::string kHash(64, 'a');
const std::string kOrigin = "https://shop.example";
const Bytes kSignature = {0xDE, 0xAD, 0xBE, 0xEF};
const PennonDictionary kSigned = {{"signature", "DEADBEEF"}, {"result", "ok"}};
const PennonDictionary kCancelled = {{"result", "user_cancel"}};

class PanelsOnScreen : public FakeModuleTest
{
protected:
    void SetUp() override
    {
        FakeModuleTest::SetUp();
        // A fatal failure in the base set-up only returns from that function, so it has to be
        // checked before m_fake is used.
        if (HasFatalFailure())
            return;
        m_fake->setSignature(kSignature);
    }
    void TearDown() override
    {
        // A test that ends early may leave C_Login held. It is released before the base class
        // tears down, so that nothing stays blocked in it.
        if (m_fake != nullptr)
            m_fake->releaseLogin();
        FakeModuleTest::TearDown();
    }

    // Puts a card with a certificate and an EC private key in slot 1; the shared CKA_ID ties the
    // two together. With CKF_PROTECTED_AUTHENTICATION_PATH in flags the request shows the pin-pad
    // panel, with 0 the one where the PIN is typed. Returns the certificate in hex, the form
    // sign() takes.
    std::string addCard(CK_FLAGS flags, CK_ULONG minPinLen)
    {
        Slot slot{1, "card", true, CKR_OK};
        slot.flags = flags;
        slot.minPinLen = minPinLen;
        m_fake->addSlot(slot);
        m_fake->addObject(Object{1,
                                 {{CKA_CLASS, valueOf<CK_OBJECT_CLASS>(CKO_CERTIFICATE)},
                                  {CKA_TOKEN, valueOf<CK_BBOOL>(CK_TRUE)},
                                  {CKA_ID, kCertId},
                                  {CKA_VALUE, m_certificate}}});
        m_fake->addObject(Object{1,
                                 {{CKA_CLASS, valueOf<CK_OBJECT_CLASS>(CKO_PRIVATE_KEY)},
                                  {CKA_TOKEN, valueOf<CK_BBOOL>(CK_TRUE)},
                                  {CKA_ID, kCertId},
                                  {CKA_KEY_TYPE, valueOf<CK_KEY_TYPE>(CKK_EC)}}});
        return toHex(m_certificate);
    }

    // Runs a whole request on the calling thread and returns its reply, so it blocks while panels
    // are shown. The info key is left out when the text is empty.
    PennonDictionary sign(IPinPanelFactory& panels, const std::string& cert, const std::string& info = "")
    {
        PennonDictionary request = {{"hash", kHash}, {"cert", cert}, {"origin", kOrigin}};
        if (!info.empty())
            request["info"] = info;
        return PINPanel::show(request, cert, panels,
                              [] {
                                  return Pkcs11ModuleChoice{VELKA_FAKE_PKCS11, "PIN1", "PIN2"};
                              });
    }

    // Waits on its own thread until the panel's run has ended, checks that
    // the answer still waits for the reader, then lets the reader answer.
    std::thread readerAfterRun(HandledPanels& panels, const std::atomic<bool>& answered)
    {
        // The thread holds panels and answered by reference, so the caller must join it before
        // either goes out of scope.
        return std::thread(
            [this, &panels, &answered]
            {
                EXPECT_TRUE(m_fake->awaitHeldLogin(10000));
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                // record(0) is null until the request has made its panel. The deadline keeps a run
                // that never ends from blocking this thread for good; the login is released in
                // either case.
                while ((panels.record(0) == nullptr || !panels.record(0)->runEnded) &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                // Gives a request that does not wait for the reader time to return and set
                // answered, which the next check would then catch.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                EXPECT_FALSE(answered);
                m_fake->releaseLogin();
            });
    }

    // Made with the signing key usage, in line with the signing prompt and PIN2 the tests look
    // for.
    const Bytes m_certificate = holderCertificate("Mari Maasikas", true);
};

TEST_F(PanelsOnScreen, TypedPinKeepsItsDigitsAndOkWaitsForTheMinimumLength)
{
    const std::string cert = addCard(0, 4);
    Hands hands;
    hands.onScreen = [](PINDialog& dialog)
    {
        EXPECT_FALSE(dialog.okButton()->IsEnabled());
        clickOn(dialog.pinField());
        // The letter is dropped, which leaves three digits, one short of the minimum of 4. The
        // next key makes it four and enables OK.
        typeKeys("12a3");
        EXPECT_EQ(dialog.pinField()->GetValue(), "123");
        EXPECT_FALSE(dialog.okButton()->IsEnabled());
        typeKeys("4");
        EXPECT_EQ(dialog.pinField()->GetValue(), "1234");
        EXPECT_TRUE(dialog.okButton()->IsEnabled());
        clickOn(dialog.okButton());
    };
    HandledPanels panels({hands});
    EXPECT_EQ(sign(panels, cert), kSigned);
    // Exactly one login, with the digits as the field kept them.
    EXPECT_EQ(m_fake->pinsGiven(), (std::vector<Bytes>{{'1', '2', '3', '4'}}));
    ASSERT_EQ(panels.count(), 1u);
    EXPECT_TRUE(panels.record(0)->fieldEmptied);
}

TEST_F(PanelsOnScreen, PanelsShowPromptHolderTriesLineAndOrigin)
{
    const std::string cert = addCard(CKF_USER_PIN_COUNT_LOW, 4);
    // The PIN typed at the first panel is refused, so the request comes back with a second panel,
    // whose tries line has gone from 2 to 1.
    m_fake->setOutcome("C_Login", CKR_PIN_INCORRECT);
    Hands first;
    first.onScreen = [](PINDialog& dialog)
    {
        const std::string text = guitest::readWindowText(&dialog, "pin-panel");
        EXPECT_NE(text.find("For signing enter PIN2"), std::string::npos) << text;
        EXPECT_NE(text.find("Mari Maasikas"), std::string::npos) << text;
        EXPECT_NE(text.find("Tries left: 2"), std::string::npos) << text;
        EXPECT_NE(text.find("shop.example"), std::string::npos) << text;
        clickOn(dialog.pinField());
        typeKeys("1111");
        clickOn(dialog.okButton());
    };
    Hands second;
    second.onScreen = [](PINDialog& dialog)
    {
        const std::string text = guitest::readWindowText(&dialog, "pin-panel-second");
        EXPECT_NE(text.find("Incorrect PIN! Tries left: 1"), std::string::npos) << text;
        clickOn(dialog.cancelButton());
    };
    HandledPanels panels({first, second});
    EXPECT_EQ(sign(panels, cert), kCancelled);
    EXPECT_EQ(panels.count(), 2u);
}

TEST_F(PanelsOnScreen, PinPadPanelShowsItsPromptAndCancelWaitsForTheReader)
{
    const std::string cert = addCard(CKF_PROTECTED_AUTHENTICATION_PATH, 4);
    // With C_Login held the worker stays blocked, like a reader waiting for its user, so the panel
    // is still up when the hands act.
    m_fake->holdLogin();
    std::atomic<bool> answered{false};
    Hands hands;
    hands.onScreen = [&](PINDialog& dialog)
    {
        // Looked at before the slower screen reading, because the countdown goes on while the
        // panel is shown.
        EXPECT_EQ(dialog.progressBar()->GetValue(), 30);
        const std::string text = guitest::readWindowText(&dialog, "pin-pad-panel");
        EXPECT_NE(text.find("For signing enter PIN2 from PIN pad"), std::string::npos) << text;
        EXPECT_NE(text.find("Mari Maasikas"), std::string::npos) << text;
        EXPECT_NE(text.find("shop.example"), std::string::npos) << text;
        // Set while the login is still held, so that it returns as cancelled once the reader
        // thread releases it after the run.
        m_fake->setOutcome("C_Login", CKR_FUNCTION_CANCELED);
        clickOn(dialog.cancelButton());
    };
    HandledPanels panels({hands});
    // Started first, because sign() does not return until this thread has released the login.
    std::thread reader = readerAfterRun(panels, answered);
    EXPECT_EQ(sign(panels, cert), kCancelled);
    answered = true;
    reader.join();
}

TEST_F(PanelsOnScreen, PinPadWorkerThatEndsBeforeTheModalRunStillEndsIt)
{
    const std::string cert = addCard(CKF_PROTECTED_AUTHENTICATION_PATH, 4);
    m_fake->holdLogin();
    // The hands are needed to build the factory, yet they have to reach it too. They capture this
    // pointer, which is filled in before sign() runs them.
    HandledPanels* factory = nullptr;
    Hands hands;
    hands.beforeRun = [&]
    {
        // The worker is already inside C_Login here, although the modal run has not begun. Letting
        // it finish and waiting for its end makes that end arrive before there is a modal run to
        // stop. The run must still return, and the request must still be signed.
        ASSERT_TRUE(m_fake->awaitHeldLogin(10000));
        m_fake->releaseLogin();
        ASSERT_TRUE(factory->current()->awaitWorkerEnd(10000));
    };
    HandledPanels panels({hands});
    factory = &panels;
    EXPECT_EQ(sign(panels, cert), kSigned);
}

TEST_F(PanelsOnScreen, PinPadCountdownAtZeroWaitsForTheReaderThenCancels)
{
    const std::string cert = addCard(CKF_PROTECTED_AUTHENTICATION_PATH, 4);
    m_fake->holdLogin();
    std::atomic<bool> answered{false};
    // A tick of 20 ms takes the countdown from 30 to 0 in about 0.6 seconds. Empty hands leave the
    // panel alone, so only the countdown can end the run while the login is held.
    HandledPanels panels({Hands()}, 20);
    std::thread reader = readerAfterRun(panels, answered);
    EXPECT_EQ(sign(panels, cert), kCancelled);
    answered = true;
    reader.join();
    ASSERT_EQ(panels.count(), 1u);
    // Zero shows that the countdown ran out; -1 would mean that the panel had no progress bar.
    EXPECT_EQ(panels.record(0)->countdownLeft, 0);
}

TEST_F(PanelsOnScreen, PinPadCountdownOfTheShippedPanelsLastsThirtySeconds)
{
    const std::string cert = addCard(CKF_PROTECTED_AUTHENTICATION_PATH, 4);
    m_fake->holdLogin();
    std::atomic<bool> answered{false};
    // Without a second argument the tick is 1000 ms, so 30 steps take 30 seconds.
    HandledPanels panels({Hands()});
    std::thread reader = readerAfterRun(panels, answered);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sign(panels, cert), kCancelled);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    answered = true;
    reader.join();
    // The lower bound shows that no step was cut short. The upper one leaves ten seconds for
    // setting up the panel and for the reader thread's pause of 200 ms before it releases the
    // login.
    EXPECT_GE(elapsed, std::chrono::seconds(30));
    EXPECT_LT(elapsed, std::chrono::seconds(40));
    EXPECT_EQ(panels.record(0)->countdownLeft, 0);
}

TEST_F(PanelsOnScreen, InformationAlertShowsTheTextAndOriginAndCancelEndsTheRequest)
{
    const std::string cert = addCard(0, 4);
    // No hands are needed: cancelling the alert ends the request before a panel is made, as the
    // count of 0 confirms.
    HandledPanels panels({});
    std::string text;
    panels.alertHands = [&]
    {
        // Read before the key is pressed, since Escape closes the alert. The text is checked after
        // the request has returned.
        text = readScreen("info-alert");
        pressOnAlert("Escape");
    };
    EXPECT_EQ(sign(panels, cert, "Pay 10 EUR to Shop"), kCancelled);
    EXPECT_NE(text.find("Pay 10 EUR to Shop"), std::string::npos) << text;
    EXPECT_NE(text.find("shop.example"), std::string::npos) << text;
    EXPECT_NE(text.find("Cancel"), std::string::npos) << text;
    EXPECT_EQ(panels.count(), 0u);
}

} // namespace
