// The real PIN panels under the test program's Xvfb, driven by X events
// (xdotool) as a person would, through the sign request over the fake
// PKCS#11 module: the PIN field's digit rule, OK at the minimum length, what
// the panels show (read back with tesseract), the pin-pad countdown and the
// worker's end reaching the modal run.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/image.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../guiserver/GuiTestSupport.h"
#include "../common/TestLogDir.h"
#include "TestCertificate.h"
#include "common/Hex.h"
#include "gui/CScreenImage.h"
#include "npapi/PINDialog.h"
#include "npapi/PINPanel.h"
#include "npapi/WxPinPanels.h"
#include "pkcs11fake/IFakePkcs11.h"

using p11fake::Bytes;
using p11fake::IFakePkcs11;
using p11fake::Object;
using p11fake::Slot;
using p11fake::valueOf;

namespace
{

const Bytes kCertId = {0x01};
const std::string kHash(64, 'a');
const std::string kOrigin = "https://shop.example";
const Bytes kSignature = {0xDE, 0xAD, 0xBE, 0xEF};
const PennonDictionary kSigned = {{"signature", "DEADBEEF"}, {"result", "ok"}};
const PennonDictionary kCancelled = {{"result", "user_cancel"}};

class CallbackTimer : public wxTimer
{
public:
    explicit CallbackTimer(std::function<void()> f) : m_f(std::move(f)) {}
    void Notify() override { m_f(); }

private:
    std::function<void()> m_f;
};

bool xdotool(const std::string& arguments)
{
    return system(("xdotool " + arguments).c_str()) == 0;
}

std::string centreOf(wxWindow* window)
{
    const wxRect r = window->GetScreenRect();
    return std::to_string(r.x + r.width / 2) + " " + std::to_string(r.y + r.height / 2);
}

void clickOn(wxWindow* window)
{
    EXPECT_TRUE(xdotool("mousemove --sync " + centreOf(window) + " click 1"));
    guitest::settle(200);
}

// Where the screen shows anything but the empty root window's black.
wxRect shownPart(const velkatest::CScreenImage& picture)
{
    int left = picture.width(), top = picture.height(), right = -1, bottom = -1;
    for (int y = 0; y < picture.height(); ++y)
    {
        for (int x = 0; x < picture.width(); ++x)
        {
            const std::uint8_t* p = picture.pixel(x, y);
            if (p[0] != 0 || p[1] != 0 || p[2] != 0)
            {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return wxRect(0, 0, picture.width(), picture.height());
    return wxRect(left, top, right - left + 1, bottom - top + 1);
}

// What tesseract reads in the rectangle (the whole screen for an empty
// one), enlarged first; the picture is kept as <screenshot dir>/<name>.png.
std::string readScreen(const wxRect& rect, const std::string& name)
{
    guitest::settle(300);
    velkatest::CScreenImage picture = velkatest::CScreenImage::grab(rect.x, rect.y, rect.width, rect.height);
    EXPECT_FALSE(picture.empty());
    if (picture.empty())
        return std::string();
    wxImage image(picture.width(), picture.height(), false);
    memcpy(image.GetData(), picture.rgb().data(), picture.rgb().size());
    if (rect.IsEmpty())
        image = image.GetSubImage(shownPart(picture));
    image.Rescale(image.GetWidth() * 3, image.GetHeight() * 3, wxIMAGE_QUALITY_HIGH);
    mkdir(VELKA_SCREENSHOT_DIR, 0755);
    const std::string path = std::string(VELKA_SCREENSHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(image.SaveFile(path, wxBITMAP_TYPE_PNG));
    std::string text;
    if (FILE* out = popen(("tesseract '" + path + "' stdout --psm 6 2>/dev/null").c_str(), "r"))
    {
        char buffer[512];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, out)) > 0)
            text.append(buffer, n);
        pclose(out);
    }
    return text;
}

// A real panel with the test's hands: beforeRun runs before the modal run
// begins, onScreen once the panel is shown modally.
struct Hands
{
    std::function<void(PINDialog&)> onScreen;
    std::function<void()> beforeRun;
};

// What a panel did; outlives the panel.
struct PanelRecord
{
    std::atomic<bool> runEnded{false};
    std::atomic<int> countdownLeft{-1};
    std::atomic<bool> fieldEmptied{false};
};

class HandledPanel : public IPinPanel
{
public:
    HandledPanel(std::unique_ptr<PINDialog> dialog, Hands hands, std::shared_ptr<PanelRecord> record)
        : m_dialog(std::move(dialog)), m_hands(hands), m_record(std::move(record))
    {
    }

    void setMinPinLen(unsigned long minPinLen) override { m_dialog->setMinPinLen(minPinLen); }
    void setName(const std::string& name) override { m_dialog->setName(name); }
    void setMessage(const std::string& message) override { m_dialog->setMessage(message); }
    void setOrigin(const std::string& origin) override { m_dialog->setOrigin(origin); }
    void startCountdown() override { m_dialog->startCountdown(); }
    bool runModal() override
    {
        if (m_hands.beforeRun)
            m_hands.beforeRun();
        bool ran = false;
        CallbackTimer timer(
            [&]
            {
                if (!ran && m_dialog->IsModal() && m_dialog->IsShownOnScreen())
                {
                    ran = true;
                    guitest::settle();
                    if (m_hands.onScreen)
                        m_hands.onScreen(*m_dialog);
                }
            });
        timer.Start(10);
        const bool stopped = m_dialog->runModal();
        timer.Stop();
        if (m_dialog->progressBar() != nullptr)
            m_record->countdownLeft = m_dialog->progressBar()->GetValue();
        m_record->runEnded = true;
        return stopped;
    }
    SecretPin takePin() override
    {
        SecretPin pin = m_dialog->takePin();
        m_record->fieldEmptied = m_dialog->pinField()->GetValue().empty();
        return pin;
    }
    void endFromWorker(bool abort) override
    {
        m_dialog->endFromWorker(abort);
        std::lock_guard<std::mutex> hold(m_lock);
        m_workerEnded = true;
        m_change.notify_all();
    }
    bool awaitWorkerEnd(int milliseconds)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_change.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                 [this] { return m_workerEnded; });
    }

private:
    std::unique_ptr<PINDialog> m_dialog;
    Hands m_hands;
    std::shared_ptr<PanelRecord> m_record;
    std::mutex m_lock;
    std::condition_variable m_change;
    bool m_workerEnded = false;
};

// The real panels, one set of hands per panel in order, and the real
// information alert with hands of its own.
class HandledPanels : public IPinPanelFactory
{
public:
    HandledPanels(std::vector<Hands> hands, int tickMs = 1000) : m_hands(hands), m_tickMs(tickMs) {}

    std::unique_ptr<IPinPanel> create(const std::string& prompt, bool pinpad) override
    {
        std::unique_ptr<PINDialog> dialog = PINDialog::create(prompt, pinpad, m_tickMs);
        if (!dialog)
            return nullptr;
        Hands hands = m_made < m_hands.size() ? m_hands[m_made] : Hands();
        ++m_made;
        auto record = std::make_shared<PanelRecord>();
        auto panel = std::make_unique<HandledPanel>(std::move(dialog), hands, record);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_records.push_back(record);
            m_current = panel.get();
        }
        return panel;
    }
    bool confirmInfo(const std::string& info, const std::string& origin) override
    {
        // The alert is the toolkit's own window: the hands act once it has
        // had time to appear.
        CallbackTimer timer(alertHands);
        timer.StartOnce(700);
        return WxPinPanels().confirmInfo(info, origin);
    }

    // The panel being shown; the request's thread only.
    HandledPanel* current() const { return m_current; }
    size_t count() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_records.size();
    }
    std::shared_ptr<PanelRecord> record(size_t index) const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return index < m_records.size() ? m_records[index] : nullptr;
    }

    std::function<void()> alertHands;

private:
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<PanelRecord>> m_records;
    HandledPanel* m_current = nullptr;
    std::vector<Hands> m_hands;
    int m_tickMs;
    size_t m_made = 0;
};

class PanelsOnScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_image = dlopen(VELKA_FAKE_PKCS11, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_image, nullptr) << dlerror();
        auto control = reinterpret_cast<FakePkcs11Control>(dlsym(m_image, FAKE_PKCS11_CONTROL));
        ASSERT_NE(control, nullptr);
        m_fake = control();
        m_fake->reset();
        m_fake->setSignature(kSignature);
        startLog();
    }
    void TearDown() override
    {
        m_fake->releaseLogin();
        removeLog();
        if (m_image != nullptr)
            dlclose(m_image);
    }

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
        return std::thread(
            [this, &panels, &answered]
            {
                EXPECT_TRUE(m_fake->awaitHeldLogin(10000));
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while ((panels.record(0) == nullptr || !panels.record(0)->runEnded) &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                EXPECT_FALSE(answered);
                m_fake->releaseLogin();
            });
    }

    const Bytes m_certificate = testCertificate("Mari Maasikas", true);
    void* m_image = nullptr;
    IFakePkcs11* m_fake = nullptr;
};

TEST_F(PanelsOnScreen, TypedPinKeepsItsDigitsAndOkWaitsForTheMinimumLength)
{
    const std::string cert = addCard(0, 4);
    Hands hands;
    hands.onScreen = [](PINDialog& dialog)
    {
        EXPECT_FALSE(dialog.okButton()->IsEnabled());
        clickOn(dialog.pinField());
        EXPECT_TRUE(xdotool("type --delay 60 12a3"));
        guitest::settle(300);
        EXPECT_EQ(dialog.pinField()->GetValue(), "123");
        EXPECT_FALSE(dialog.okButton()->IsEnabled());
        EXPECT_TRUE(xdotool("type --delay 60 4"));
        guitest::settle(300);
        EXPECT_EQ(dialog.pinField()->GetValue(), "1234");
        EXPECT_TRUE(dialog.okButton()->IsEnabled());
        clickOn(dialog.okButton());
    };
    HandledPanels panels({hands});
    EXPECT_EQ(sign(panels, cert), kSigned);
    EXPECT_EQ(m_fake->pinsGiven(), (std::vector<Bytes>{{'1', '2', '3', '4'}}));
    ASSERT_EQ(panels.count(), 1u);
    EXPECT_TRUE(panels.record(0)->fieldEmptied);
}

TEST_F(PanelsOnScreen, PanelsShowPromptHolderTriesLineAndOrigin)
{
    const std::string cert = addCard(CKF_USER_PIN_COUNT_LOW, 4);
    m_fake->setOutcome("C_Login", CKR_PIN_INCORRECT);
    Hands first;
    first.onScreen = [](PINDialog& dialog)
    {
        const std::string text = readScreen(dialog.GetScreenRect(), "pin-panel");
        EXPECT_NE(text.find("For signing enter PIN2"), std::string::npos) << text;
        EXPECT_NE(text.find("Mari Maasikas"), std::string::npos) << text;
        EXPECT_NE(text.find("Tries left: 2"), std::string::npos) << text;
        EXPECT_NE(text.find("shop.example"), std::string::npos) << text;
        clickOn(dialog.pinField());
        EXPECT_TRUE(xdotool("type --delay 40 1111"));
        guitest::settle(200);
        clickOn(dialog.okButton());
    };
    Hands second;
    second.onScreen = [](PINDialog& dialog)
    {
        const std::string text = readScreen(dialog.GetScreenRect(), "pin-panel-second");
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
    m_fake->holdLogin();
    std::atomic<bool> answered{false};
    Hands hands;
    hands.onScreen = [&](PINDialog& dialog)
    {
        EXPECT_EQ(dialog.progressBar()->GetValue(), 30);
        const std::string text = readScreen(dialog.GetScreenRect(), "pin-pad-panel");
        EXPECT_NE(text.find("For signing enter PIN2 from PIN pad"), std::string::npos) << text;
        EXPECT_NE(text.find("Mari Maasikas"), std::string::npos) << text;
        EXPECT_NE(text.find("shop.example"), std::string::npos) << text;
        m_fake->setOutcome("C_Login", CKR_FUNCTION_CANCELED);
        clickOn(dialog.cancelButton());
    };
    HandledPanels panels({hands});
    std::thread reader = readerAfterRun(panels, answered);
    EXPECT_EQ(sign(panels, cert), kCancelled);
    answered = true;
    reader.join();
}

TEST_F(PanelsOnScreen, PinPadWorkerThatEndsBeforeTheModalRunStillEndsIt)
{
    const std::string cert = addCard(CKF_PROTECTED_AUTHENTICATION_PATH, 4);
    m_fake->holdLogin();
    HandledPanels* factory = nullptr;
    Hands hands;
    hands.beforeRun = [&]
    {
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
    HandledPanels panels({Hands()}, 20);
    std::thread reader = readerAfterRun(panels, answered);
    EXPECT_EQ(sign(panels, cert), kCancelled);
    answered = true;
    reader.join();
    ASSERT_EQ(panels.count(), 1u);
    EXPECT_EQ(panels.record(0)->countdownLeft, 0);
}

TEST_F(PanelsOnScreen, PinPadCountdownOfTheShippedPanelsLastsThirtySeconds)
{
    const std::string cert = addCard(CKF_PROTECTED_AUTHENTICATION_PATH, 4);
    m_fake->holdLogin();
    std::atomic<bool> answered{false};
    HandledPanels panels({Hands()});
    std::thread reader = readerAfterRun(panels, answered);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sign(panels, cert), kCancelled);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    answered = true;
    reader.join();
    EXPECT_GE(elapsed, std::chrono::seconds(30));
    EXPECT_LT(elapsed, std::chrono::seconds(40));
    EXPECT_EQ(panels.record(0)->countdownLeft, 0);
}

TEST_F(PanelsOnScreen, InformationAlertShowsTheTextAndOriginAndCancelEndsTheRequest)
{
    const std::string cert = addCard(0, 4);
    HandledPanels panels({});
    std::string text;
    panels.alertHands = [&]
    {
        text = readScreen(wxRect(), "info-alert");
        // No window manager gives the toolkit's alert the focus.
        EXPECT_TRUE(xdotool("search --onlyvisible --classname " +
                            std::string(wxTheApp->GetAppName().utf8_str()) +
                            " windowfocus --sync key Escape"));
    };
    EXPECT_EQ(sign(panels, cert, "Pay 10 EUR to Shop"), kCancelled);
    EXPECT_NE(text.find("Pay 10 EUR to Shop"), std::string::npos) << text;
    EXPECT_NE(text.find("shop.example"), std::string::npos) << text;
    EXPECT_NE(text.find("Cancel"), std::string::npos) << text;
    EXPECT_EQ(panels.count(), 0u);
}

} // namespace
