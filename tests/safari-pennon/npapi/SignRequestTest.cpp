// The sign request over the fake PKCS#11 module with scripted panels: the
// request's checks, the information alert, the token by certificate, the
// prompts, the tries line and the retry rules, and the pin-pad worker with
// its outcomes and joins.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "../common/FakeModuleTest.h"
#include "../common/TestLogDir.h"
#include "../common/TestModulePaths.h"
#include "HolderCertificate.h"
#include "ScriptedPinPanels.h"
#include "common/Hex.h"
#include "common/Pkcs11ModuleTable.h"
#include "npapi/PINPanel.h"
#include "pkcs11fake/IFakePkcs11.h"

using p11fake::Bytes;
using p11fake::Call;
using p11fake::IFakePkcs11;
using p11fake::Object;
using p11fake::Slot;
using p11fake::valueOf;
using pennontest::PanelRecord;
using pennontest::PanelStep;
using pennontest::ScriptedPinPanel;
using pennontest::ScriptedPinPanels;

namespace
{

// The certificate and the private key carry the same CKA_ID, which is what pairs them on a token.
// Cards on different slots reuse it too.
const Bytes kCertId = {0x01};
const std::string kHash(64, 'a'); // 32 bytes: a SHA-256 hash
const std::string kOrigin = "https://shop.example";
const Bytes kSignature = {0xDE, 0xAD, 0xBE, 0xEF};
// The flags set the first tries line: kLow gives "Tries left: 2", kFinal gives "Tries left: 1",
// and no flags give no line at all, although three tries are then allowed.
const CK_FLAGS kLow = CKF_USER_PIN_COUNT_LOW;
const CK_FLAGS kFinal = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY;
const CK_FLAGS kLocked = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;
const CK_FLAGS kPinPad = CKF_PROTECTED_AUTHENTICATION_PATH;
// This system's own card, row 12 of the module table.
const char kOwnCardAtr[] = "3BDB960080B1FE451F830012233F536549440F9000F1";

Object certificate(CK_SLOT_ID slot, const Bytes& value)
{
    return Object{slot,
                  {{CKA_CLASS, valueOf<CK_OBJECT_CLASS>(CKO_CERTIFICATE)},
                   {CKA_TOKEN, valueOf<CK_BBOOL>(CK_TRUE)},
                   {CKA_ID, kCertId},
                   {CKA_VALUE, value}}};
}

Object privateKey(CK_SLOT_ID slot, CK_KEY_TYPE type)
{
    return Object{slot,
                  {{CKA_CLASS, valueOf<CK_OBJECT_CLASS>(CKO_PRIVATE_KEY)},
                   {CKA_TOKEN, valueOf<CK_BBOOL>(CK_TRUE)},
                   {CKA_ID, kCertId},
                   {CKA_KEY_TYPE, valueOf<CK_KEY_TYPE>(type)}}};
}

PanelStep typePin(const std::string& pin)
{
    PanelStep step;
    step.kind = PanelStep::TYPE_PIN;
    step.pin = pin;
    return step;
}

// By default the panel stays up until the pin-pad worker ends; COUNTDOWN is passed instead to let
// the time run out.
PanelStep pinPad(PanelStep::Kind kind = PanelStep::WAIT_FOR_WORKER)
{
    PanelStep step;
    step.kind = kind;
    return step;
}

// A default step cancels, the same step that create() falls back to once the script is used up.
PanelStep cancel()
{
    return PanelStep();
}

std::vector<std::string> messagesOf(const std::vector<PanelRecord>& panels)
{
    std::vector<std::string> messages;
    for (const PanelRecord& panel : panels)
        messages.push_back(panel.message);
    return messages;
}

// Puts cards into the fake module and sends requests through PINPanel::show with scripted panels.
// Tests that loop over cases call reset() on the fake first when they need fresh call counts, and
// then add their card again.
class SignRequestOverFake : public FakeModuleTest
{
protected:
    void SetUp() override
    {
        FakeModuleTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // about here before m_fake is used.
        if (HasFatalFailure())
            return;
        m_fake->setSignature(kSignature);
        m_module = {VELKA_FAKE_PKCS11, "PIN1", "PIN2"};
    }
    // A login still held would keep a worker waiting, so it is let go before the base class takes
    // the fake down. m_fake can be null here when SetUp ended early.
    void TearDown() override
    {
        if (m_fake != nullptr)
            m_fake->releaseLogin();
        FakeModuleTest::TearDown();
    }

    // A present token with one certificate and its key; its hex.
    std::string addCard(CK_SLOT_ID slot, CK_FLAGS flags, const Bytes& der, CK_ULONG minPinLen = 4,
                        CK_KEY_TYPE keyType = CKK_EC)
    {
        Slot s{slot, "card", true, CKR_OK};
        s.flags = flags;
        s.minPinLen = minPinLen;
        m_fake->addSlot(s);
        m_fake->addObject(certificate(slot, der));
        m_fake->addObject(privateKey(slot, keyType));
        return toHex(der);
    }
    std::string addSigningCard(CK_FLAGS flags = 0) { return addCard(1, flags, m_signing); }

    PennonDictionary request(const std::string& cert) const
    {
        return {{"hash", kHash}, {"cert", cert}, {"origin", kOrigin}};
    }

    // A request without "cert" is passed on with an empty certificate, since at() would throw
    // before show() could refuse it. The module choice is given as a callback, so m_module is read
    // when show() asks for it and a test may change it up to then.
    PennonDictionary sign(const PennonDictionary& request, ScriptedPinPanels& panels)
    {
        const std::string cert = request.count("cert") != 0 ? request.at("cert") : std::string();
        return PINPanel::show(request, cert, panels, [this] { return m_module; });
    }

    // The step's panel, when made, makes the fake's C_Login answer rv (before
    // a pin-pad worker logs in).
    PanelStep answering(PanelStep step, CK_RV rv)
    {
        step.onCreate = [this, rv] { m_fake->setOutcome("C_Login", rv); };
        return step;
    }

    // Adds each comparison as 0 or 1. It counts calls since the fake's last reset, so tests that
    // do not reset compare differences or totals instead of fixed numbers.
    size_t countOf(const std::string& name) const
    {
        size_t n = 0;
        for (const Call& call : m_fake->calls())
            n += call.name == name;
        return n;
    }

    // The flag decides which PIN the request asks for: true leads to the signing prompt with PIN2,
    // false to the authentication prompt with PIN1.
    const Bytes m_signing = holderCertificate("Mari Maasikas", true);
    const Bytes m_authentication = holderCertificate("Jaan Tamm", false);
    Pkcs11ModuleChoice m_module;
};

// The signature is the upper-case hex of kSignature. Comparing the whole dictionary also proves
// that a good reply has no further entries.
const PennonDictionary kSigned = {{"signature", "DEADBEEF"}, {"result", "ok"}};

// Each wrong PIN lowers the count and the next panel shows what is left. Without flags it starts
// at 3: after "1111" the line says 2, after "2222" it says 1, and "3333" ends in pin_blocked with
// no fourth panel. A length refusal repeats the panel with the count unchanged, so from kLow "12"
// leaves 2, "1111" leaves 1 and "2222" blocks. CKR_PIN_LOCKED ends the request at once, whatever
// the count, and a token already locked gets no panel.
TEST_F(SignRequestOverFake, RetryRulesOfTypedPins)
{
    const CK_RV wrong = CKR_PIN_INCORRECT, length = CKR_PIN_LEN_RANGE, locked = CKR_PIN_LOCKED;
    struct Case
    {
        const char* what;
        CK_FLAGS flags;
        std::vector<std::pair<std::string, CK_RV>> attempts;
        std::string result;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"right PIN", 0, {{"1234", CKR_OK}}, "ok", {""}},
        {"three wrong of 3",
         0,
         {{"1111", wrong}, {"2222", wrong}, {"3333", wrong}},
         "pin_blocked",
         {"", "Incorrect PIN! Tries left: 2", "Incorrect PIN! Tries left: 1"}},
        {"wrong, then right",
         kLow,
         {{"1111", wrong}, {"1234", CKR_OK}},
         "ok",
         {"Tries left: 2", "Incorrect PIN! Tries left: 1"}},
        {"final try", kFinal, {{"1111", wrong}}, "pin_blocked", {"Tries left: 1"}},
        {"a length refusal spends no try",
         kLow,
         {{"12", length}, {"1111", wrong}, {"2222", wrong}},
         "pin_blocked",
         {"Tries left: 2", "Incorrect PIN! Tries left: 2", "Incorrect PIN! Tries left: 1"}},
        {"locked by the card", 0, {{"1111", locked}}, "pin_blocked", {""}},
        {"locked before", kLocked, {}, "pin_blocked", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Drops the card and calls of the case before, without which the counts of exactly 1 below
        // would fail from the second case on. The signature is set again afterwards.
        m_fake->reset();
        m_fake->setSignature(kSignature);
        const std::string cert = addSigningCard(c.flags);
        std::vector<PanelStep> steps;
        // Each panel sets the C_Login answer for its own attempt as it is made, so the answers
        // change in step with the panels.
        for (const auto& attempt : c.attempts)
            steps.push_back(answering(typePin(attempt.first), attempt.second));
        // There are exactly as many steps as attempts. A panel too many would take the cancelling
        // default step and show up as an extra message.
        ScriptedPinPanels panels(steps);

        const PennonDictionary reply = sign(request(cert), panels);
        EXPECT_EQ(reply.at("result"), c.result);
        if (c.result == "ok")
        {
            EXPECT_EQ(reply, kSigned);
        }
        EXPECT_EQ(messagesOf(panels.panels()), c.messages);
        std::vector<Bytes> typed;
        for (const auto& attempt : c.attempts)
            typed.emplace_back(attempt.first.begin(), attempt.first.end());
        // Every typed PIN must reach C_Login unchanged and in order, the one refused for its
        // length included; for a token locked beforehand the list is empty.
        EXPECT_EQ(m_fake->pinsGiven(), typed);
        // The request's one module is finalised on every path.
        EXPECT_EQ(countOf("C_Initialize"), 1u);
        EXPECT_EQ(countOf("C_Finalize"), 1u);
    }
}

// Every case cancels its only panel, so what was shown can be checked without a login deciding the
// result. The prompt depends on both the certificate and the pin-pad flag, and the countdown
// starts only on a pin pad.
TEST_F(SignRequestOverFake, PanelShowsPromptHolderOriginAndMinimumLength)
{
    struct Case
    {
        const char* what;
        bool signing;
        CK_FLAGS flags;
        bool ownCard;
        std::string prompt;
    };
    const Case cases[] = {
        {"signing", true, 0, false, "For signing enter PIN2:"},
        {"authentication", false, 0, false, "For authentication enter PIN1:"},
        {"signing on a pin pad", true, kPinPad, false, "For signing enter PIN2 from PIN pad"},
        {"authentication on a pin pad", false, kPinPad, false, "For authentication enter PIN1 from PIN pad"},
        {"authentication on the own card", false, 0, true, "For authentication enter PIN1:"},
    };
    // Only the row found by ATR is wanted from this table, so its module paths need not exist; the
    // path is replaced by the fake's below.
    const Pkcs11ModuleTable table(modulePathsIn("/nonexistent"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_fake->reset();
        // The minimum length is 6, not the helper's default of 4, so the check further down proves
        // that the value comes from the token.
        const std::string cert = addCard(1, c.flags, c.signing ? m_signing : m_authentication, 6);
        m_module = {VELKA_FAKE_PKCS11, "PIN1", "PIN2"};
        if (c.ownCard)
        {
            // Stops the test here if the row is gone, since the next line dereferences the result.
            ASSERT_NE(table.find(kOwnCardAtr), nullptr);
            m_module = *table.find(kOwnCardAtr);
            m_module.path = VELKA_FAKE_PKCS11;
        }
        ScriptedPinPanels panels({cancel()});
        EXPECT_EQ(sign(request(cert), panels), (PennonDictionary{{"result", "user_cancel"}}));
        const std::vector<PanelRecord> shown = panels.panels();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].prompt, c.prompt);
        EXPECT_EQ(shown[0].pinpad, (c.flags & kPinPad) != 0);
        EXPECT_EQ(shown[0].name, c.signing ? "Mari Maasikas" : "Jaan Tamm");
        EXPECT_EQ(shown[0].origin, kOrigin);
        EXPECT_EQ(shown[0].minPinLen, 6u);
        EXPECT_EQ(shown[0].countdownStarted, (c.flags & kPinPad) != 0);
        EXPECT_EQ(countOf("C_Finalize"), 1u);
    }
}

// The moduleLoaded column fixes the order of the checks. A missing or malformed hash, a missing
// certificate and an overlong info are refused before the module is loaded, while a certificate
// that is not hex or not on the card is refused only after. All cases share one card and one call
// list.
TEST_F(SignRequestOverFake, RequestsThatNeverReachAPanel)
{
    const std::string cert = addSigningCard();
    // Well-formed hex of a real certificate that was not put on the card, so only the lookup can
    // refuse it.
    const std::string unknown = toHex(m_authentication);
    struct Case
    {
        const char* what;
        PennonDictionary request;
        std::string result;
        bool moduleLoaded;
    };
    const Case cases[] = {
        {"no hash", {{"cert", cert}}, "invalid_argument", false},
        {"no certificate", {{"hash", kHash}}, "invalid_argument", false},
        {"odd hash", {{"hash", "abc"}, {"cert", cert}}, "invalid_argument", false},
        {"hash not hex", {{"hash", "zz"}, {"cert", cert}}, "invalid_argument", false},
        {"certificate not hex", {{"hash", kHash}, {"cert", "3G"}}, "invalid_argument", true},
        {"unknown certificate", {{"hash", kHash}, {"cert", unknown}}, "invalid_argument", true},
        {"info of 501",
         {{"hash", kHash}, {"cert", cert}, {"info", std::string(501, 'i')}},
         "technical_error",
         false},
        // 251 characters outside the basic plane are 502 UTF-16 units.
        {"info of 502 units",
         {{"hash", kHash},
          {"cert", cert},
          {"info",
           []
           {
               std::string text;
               for (int i = 0; i < 251; ++i)
                   text += "\xF0\x9F\x94\x91";
               return text;
           }()}},
         "technical_error",
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The fake is not reset between cases, so each one is judged by how much the count grows:
        // 1 when the module was loaded, otherwise 0.
        const size_t initialised = countOf("C_Initialize");
        // A working step is ready on purpose: a request let through by mistake would open a panel
        // and be recorded.
        ScriptedPinPanels panels({typePin("1234")});
        EXPECT_EQ(sign(c.request, panels), (PennonDictionary{{"result", c.result}}));
        EXPECT_TRUE(panels.panels().empty());
        EXPECT_TRUE(panels.alerts().empty());
        EXPECT_EQ(countOf("C_Initialize") - initialised, c.moduleLoaded ? 1u : 0u);
    }
    EXPECT_EQ(countOf("C_Initialize"), countOf("C_Finalize"));
    EXPECT_EQ(countOf("C_Login"), 0u);
}

// The limit counts UTF-16 units, not bytes: 250 characters of four UTF-8 bytes are 1000 bytes but
// exactly 500 units, so they pass. The alert must receive the text unchanged.
TEST_F(SignRequestOverFake, InformationAlertIsShownUpTo500UnitsAndItsCancelEndsTheRequest)
{
    const std::string cert = addSigningCard();
    std::string wide;
    for (int i = 0; i < 250; ++i)
        wide += "\xF0\x9F\x94\x91";
    for (const std::string& info : {std::string(500, 'i'), wide, std::string("Pay 10 EUR")})
    {
        ScriptedPinPanels panels({typePin("1234")});
        PennonDictionary asked = request(cert);
        asked["info"] = info;
        // The line break must come out as one space, so that an origin cannot spread over several
        // lines of the alert.
        asked["origin"] = "https://shop.example\n/pay";
        EXPECT_EQ(sign(asked, panels), kSigned);
        ASSERT_EQ(panels.alerts().size(), 1u);
        EXPECT_EQ(panels.alerts()[0].first, info);
        // The origin is one plain line.
        EXPECT_EQ(panels.alerts()[0].second, "https://shop.example /pay");
    }

    ScriptedPinPanels declined({typePin("1234")});
    declined.answerInfo(false);
    // Declining the alert must end the request before the module is loaded, so this count may not
    // move.
    const size_t initialised = countOf("C_Initialize");
    PennonDictionary asked = request(cert);
    asked["info"] = "Pay 10 EUR";
    EXPECT_EQ(sign(asked, declined), (PennonDictionary{{"result", "user_cancel"}}));
    EXPECT_TRUE(declined.panels().empty());
    EXPECT_EQ(countOf("C_Initialize"), initialised);
}

// One panel and one C_Finalize are expected in each case: these errors are not retried like a
// wrong PIN, and the module is still closed. The RSA case sets no failing call; its 66 digits are
// 33 bytes, refused for the key type after the panel was shown.
TEST_F(SignRequestOverFake, FailuresWhileSigningEndTheRequestWithTheirCode)
{
    struct Case
    {
        const char* what;
        const char* function;
        CK_RV rv;
        CK_KEY_TYPE keyType;
        std::string hash;
        std::string result;
    };
    const Case cases[] = {
        {"device error", "C_Sign", CKR_DEVICE_ERROR, CKK_EC, kHash, "technical_error"},
        {"token gone", "C_OpenSession", CKR_TOKEN_NOT_PRESENT, CKK_EC, kHash, "technical_error"},
        {"RSA hash without prefix", nullptr, CKR_OK, CKK_RSA, std::string(66, 'b'), "invalid_argument"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_fake->reset();
        const std::string cert = addCard(1, 0, m_signing, 4, c.keyType);
        PennonDictionary asked = request(cert);
        asked["hash"] = c.hash;
        std::vector<PanelStep> steps = {typePin("1234")};
        // After the listing, which opens a session of its own.
        if (c.function != nullptr)
        {
            const char* function = c.function;
            const CK_RV rv = c.rv;
            // Set just before the panel runs, so the C_OpenSession failure hits the session opened
            // after the PIN and not the search for the certificate.
            steps[0].beforeRun = [this, function, rv](ScriptedPinPanel&) { m_fake->setAnswer(function, rv); };
        }
        ScriptedPinPanels scripted(steps);
        EXPECT_EQ(sign(asked, scripted), (PennonDictionary{{"result", c.result}}));
        EXPECT_EQ(scripted.panels().size(), 1u);
        EXPECT_EQ(countOf("C_Finalize"), 1u);
    }
    // The log is searched once for all cases, so a single matching line is enough.
    bool logged = false;
    for (const std::string& line : logLines())
        logged = logged || line.find("+[PINPanel show:cert:]") != std::string::npos;
    EXPECT_TRUE(logged);
}

// Slot 7 is added before slot 3, so choosing the lowest number would give 3 and fail. The listing
// opens sessions as well, which is why the last C_OpenSession is the one examined; its first
// argument is the slot.
TEST_F(SignRequestOverFake, SameCertificateOnTwoSlotsLogsInOnTheFirstListed)
{
    const std::string cert = addCard(7, 0, m_signing);
    addCard(3, 0, m_signing);
    ScriptedPinPanels panels({typePin("1234")});
    EXPECT_EQ(sign(request(cert), panels), kSigned);
    CK_SLOT_ID lastOpened = 0;
    for (const Call& call : m_fake->calls())
    {
        if (call.name == "C_OpenSession")
            lastOpened = call.arguments[0];
    }
    EXPECT_EQ(lastOpened, 7u);
}

// failCreate() makes create() return null before it records anything. The module is already loaded
// by then and must still be finalised.
TEST_F(SignRequestOverFake, PanelThatCannotBeMadeIsATechnicalError)
{
    const std::string cert = addSigningCard();
    ScriptedPinPanels panels({typePin("1234")});
    panels.failCreate();
    EXPECT_EQ(sign(request(cert), panels), (PennonDictionary{{"result", "technical_error"}}));
    EXPECT_EQ(countOf("C_Finalize"), 1u);
}

// The retry rules of typed PINs apply to the reader too, with a new panel and a new login for each
// try. With kFinal the first panel says 1, the length refusal leaves it at 1, and the second login
// signs. Both cancel codes from the reader give user_cancel, and a device error is not retried.
TEST_F(SignRequestOverFake, PinPadOutcomes)
{
    const CK_RV wrong = CKR_PIN_INCORRECT;
    struct Case
    {
        const char* what;
        CK_FLAGS flags;
        std::vector<CK_RV> answers;
        PennonDictionary reply;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"signed", 0, {CKR_OK}, kSigned, {""}},
        {"cancel on the reader", 0, {CKR_FUNCTION_CANCELED}, {{"result", "user_cancel"}}, {""}},
        {"cancel on the reader, as the provider says it", 0, {CKR_CANCEL}, {{"result", "user_cancel"}}, {""}},
        {"three wrong of 3",
         0,
         {wrong, wrong, wrong},
         {{"result", "pin_blocked"}},
         {"", "Incorrect PIN! Tries left: 2", "Incorrect PIN! Tries left: 1"}},
        {"length refused, then signed",
         kFinal,
         {CKR_PIN_LEN_RANGE, CKR_OK},
         kSigned,
         {"Tries left: 1", "Incorrect PIN! Tries left: 1"}},
        {"locked by the card", 0, {CKR_PIN_LOCKED}, {{"result", "pin_blocked"}}, {""}},
        {"device error", 0, {CKR_DEVICE_ERROR}, {{"result", "technical_error"}}, {""}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_fake->reset();
        m_fake->setSignature(kSignature);
        const std::string cert = addSigningCard(c.flags | kPinPad);
        std::vector<PanelStep> steps;
        for (CK_RV rv : c.answers)
            steps.push_back(answering(pinPad(), rv));
        ScriptedPinPanels panels(steps);
        EXPECT_EQ(sign(request(cert), panels), c.reply);
        // One message is expected per panel, an empty one where no tries line is due.
        EXPECT_EQ(messagesOf(panels.panels()), c.messages);
        // The reader collects the PIN: C_Login has none.
        EXPECT_EQ(m_fake->pinsGiven(), std::vector<Bytes>(c.answers.size()));
        // Each panel must hear of its worker's end exactly once, on failed logins too.
        for (const PanelRecord& panel : panels.panels())
            EXPECT_EQ(panel.workerEnds, 1);
        EXPECT_EQ(countOf("C_Finalize"), 1u);
    }
}

// Forces the order in which the worker finishes first: the login is held until the worker is
// inside it, then released, and the worker's end is awaited before the modal run begins. An end
// that was noticed only during the run would be lost and the request would never return.
TEST_F(SignRequestOverFake, PinPadWorkerThatEndsBeforeTheModalRunStillEndsIt)
{
    const std::string cert = addSigningCard(kPinPad);
    m_fake->holdLogin();
    PanelStep step = pinPad();
    step.beforeRun = [this](ScriptedPinPanel& panel)
    {
        ASSERT_TRUE(m_fake->awaitHeldLogin(10000));
        m_fake->releaseLogin();
        ASSERT_TRUE(panel.awaitWorkerEnd(10000));
    };
    ScriptedPinPanels panels({step});
    EXPECT_EQ(sign(request(cert), panels), kSigned);
}

TEST_F(SignRequestOverFake, PinPadCountdownAtZeroWaitsForTheReaderThenCancels)
{
    const std::string cert = addSigningCard(kPinPad);
    m_fake->holdLogin();
    // A tick of 5 ms brings the 30 ticks down to about 150 ms, where the default of 1000 ms would
    // take 30 seconds.
    ScriptedPinPanels panels({pinPad(PanelStep::COUNTDOWN)}, 5);
    // sign() blocks while the login is held, so it runs on its own thread and this one watches the
    // panel and releases the login.
    std::future<PennonDictionary> answer =
        std::async(std::launch::async, [&] { return sign(request(cert), panels); });
    ASSERT_TRUE(panels.awaitRunEnded(0, 10000));
    EXPECT_TRUE(panels.panels()[0].countdownExpired);
    EXPECT_EQ(panels.panels()[0].ticks, 30);
    // The reader still waits: so does the answer.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    m_fake->releaseLogin();
    // No failure was set for C_Login, yet the answer is user_cancel: once the countdown has
    // expired, the login's outcome no longer matters.
    EXPECT_EQ(answer.get(), (PennonDictionary{{"result", "user_cancel"}}));
    EXPECT_EQ(countOf("C_Finalize"), 1u);
}

// Closing the panel does not end the request while C_Login is still running; the reply comes only
// after the reader has answered.
TEST_F(SignRequestOverFake, PinPadCancelOnThePanelWaitsForTheReader)
{
    const std::string cert = addSigningCard(kPinPad);
    m_fake->holdLogin();
    PanelStep step = cancel();
    // Makes sure the worker is already inside C_Login when the panel cancels; otherwise the cancel
    // could come before there was a login to wait for.
    step.beforeRun = [this](ScriptedPinPanel&) { ASSERT_TRUE(m_fake->awaitHeldLogin(10000)); };
    ScriptedPinPanels panels({step});
    std::future<PennonDictionary> answer =
        std::async(std::launch::async, [&] { return sign(request(cert), panels); });
    ASSERT_TRUE(panels.awaitRunEnded(0, 10000));
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Set before the release, so the held login finds this answer when it goes on.
    m_fake->setOutcome("C_Login", CKR_FUNCTION_CANCELED);
    m_fake->releaseLogin();
    EXPECT_EQ(answer.get(), (PennonDictionary{{"result", "user_cancel"}}));
}

} // namespace
