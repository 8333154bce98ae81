// The certificate chooser over the fake PKCS#11 module with a scripted
// window: which certificates it lists and how, and what each way out of it
// answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ChooserFixture.h"
#include "common/Hex.h"
#include "common/Translations.h"
#include "npapi/CertificateSelection.h"
#include "pennon/CScriptedCertificateWindow.h"

using pennontest::CScriptedCertificateWindow;
using Record = CScriptedCertificateWindow::Record;

namespace
{

const std::time_t kDay = 86400;

// Tests fill the fake module first, then either call init to look at the filled window or show to
// go through the whole modal run to a reply. Both leave their traces in m_record, which a test
// that runs the chooser again replaces to start from clean counts and rows.
class CertificateSelectionTest : public ChooserOverFake
{
protected:
    // Both parts the chooser takes from outside are replaced: the module path leads to the fake
    // library, and the window factory to a window that writes into m_record. The script plays the
    // user during the modal run; onMake is called when the window is made.
    CertificateSelection::Environment environment(CScriptedCertificateWindow::Script script = {},
                                                  std::function<void()> onMake = {})
    {
        CertificateSelection::Environment e;
        e.modulePath = [] { return std::string(VELKA_FAKE_PKCS11); };
        e.makeWindow = CScriptedCertificateWindow::factory(m_record, std::move(script), std::move(onMake));
        return e;
    }

    // Lists through init, with nothing chosen.
    std::vector<std::vector<std::string>> listed(bool forSigning)
    {
        std::unique_ptr<CertificateSelection> chooser =
            CertificateSelection::init(forSigning, "https://shop.example", environment());
        // ASSERT_TRUE cannot stand here, since it returns without a value and this method returns
        // rows. The chooser is destroyed on return, but the rows live in the record.
        EXPECT_TRUE(chooser);
        return m_record->rows;
    }

    // Shared rather than owned by the window, so that rows, counts and flags can still be read
    // after show has returned.
    std::shared_ptr<Record> m_record = std::make_shared<Record>();
};

using Rows = std::vector<std::vector<std::string>>;

} // namespace

TEST_F(CertificateSelectionTest, ListsTheCertificatesThatFitTheUseAreValidAndNotRepeated)
{
    // Read once for all cases. The minute and the day around it leave room for a slow run: now -
    // 60 stays in the past, and now + kDay stays ahead.
    const std::time_t now = time(nullptr);
    struct Case
    {
        const char* what;
        // Key-usage bit 1 (0x02) decides the use. True lists the certificates that have it, so
        // 0x03 fits and 0x01 does not; false lists the rest, including 0x40 and -1.
        bool forSigning;
        // The outer list is the slots, numbered from 1 in the loop below, and the inner one the
        // certificates on each slot.
        std::vector<std::vector<Certificate>> slots;
        // Name, organisation and valid-to date, in listing order. An empty date means that the
        // date is not compared.
        Rows rows;
    };
    // Valid-to dates far from now so that the day cannot turn during a run.
    const Case cases[] = {
        {"signing: of an authentication and a signing certificate, the signing one",
         true,
         {{{"Auth Holder", "Velka Bank", 0x01, 1924991999}, {"Sign Holder", "Velka Bank", 0x03, 1924991999}}},
         {{"Sign Holder", "Velka Bank", "31.12.2030"}}},
        {"authentication: bit 1 clear, with or without a key-usage extension",
         false,
         {{{"Auth", "O1", 0x01, 1924991999},
           {"No usage", "O2", -1, 1924991999},
           {"Signer", "O3", 0x02, 1924991999},
           {"CRL signer", "O4", 0x40, 1924991999}}},
         {{"Auth", "O1", "31.12.2030"},
          {"No usage", "O2", "31.12.2030"},
          {"CRL signer", "O4", "31.12.2030"}}},
        {"expired a minute ago is left out, expiring tomorrow is listed",
         true,
         {{{"Expired", "", 0x02, now - 60}, {"Tomorrow", "", 0x02, now + kDay}}},
         {{"Tomorrow", "", ""}}},
        {"no organisation gives an empty type; the day's last second and a date past 2069",
         true,
         {{{"Plain", "", 0x02, 1924991999},
           {"Midnight", "O", 0x02, 1924992000},
           {"Far", "O", 0x02, 3155760000LL}}},
         {{"Plain", "", "31.12.2030"}, {"Midnight", "O", "01.01.2031"}, {"Far", "O", "01.01.2070"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Slots and certificates of the case before would otherwise be listed along with this
        // one's.
        m_fake->reset();
        m_record = std::make_shared<Record>();
        CK_SLOT_ID slot = 1;
        for (const auto& certificates : c.slots)
        {
            addSlot(slot);
            for (const Certificate& certificate : certificates)
                addCertificate(slot, make(certificate));
            ++slot;
        }
        Rows rows = listed(c.forSigning);
        // Tomorrow's date depends on today: only its presence is fixed.
        for (size_t i = 0; i < rows.size() && i < c.rows.size(); ++i)
        {
            // For the case of tomorrow, a listed date is emptied on the actual side too, so both
            // rows end as Tomorrow with two empty cells. The loop stops at the shorter list, so a
            // wrong number of rows is reported by the comparison below instead of being read past
            // the end.
            if (c.rows[i][2].empty())
                rows[i][2].clear();
        }
        EXPECT_EQ(rows, c.rows);
    }
}

TEST_F(CertificateSelectionTest, TheSameCertificateOnTwoSlotsIsListedOnceInListingOrder)
{
    // Made once, so both slots hold the very same bytes. addCertificate gives each copy its own
    // CKA_ID, so the ID cannot be what marks the second one as repeated.
    const std::vector<unsigned char> shared = make({"Shared", "O", 0x02, 0});
    const std::vector<unsigned char> other = make({"Other", "O", 0x02, 0});
    addSlot(1);
    addSlot(2);
    addCertificate(1, shared);
    addCertificate(2, other);
    addCertificate(2, shared);
    Rows rows = listed(true);
    // Stops the test here if the count is wrong, as the next lines index into the rows. The copy
    // on slot 1 is kept and the one on slot 2 dropped, hence Shared before Other.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "Shared");
    EXPECT_EQ(rows[1][0], "Other");
    EXPECT_TRUE(logHas("token has expired or is duplicate"));
}

TEST_F(CertificateSelectionTest, LogsWhyEachCertificateIsLeftOutOrTaken)
{
    addSlot(1);
    // Each of the four certificates takes a different way through the listing: wrong use, expired,
    // unreadable and accepted. Only the last may reach the rows.
    addCertificate(1, make({"Auth", "", 0x01, 0}));
    addCertificate(1, make({"Old", "", 0x02, time(nullptr) - 60}));
    addCertificate(1, {0x30, 0x03, 0x02, 0x01, 0x00});
    addCertificate(1, make({"Sign", "", 0x02, 0}));
    Rows rows = listed(true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "Sign");
    const std::string init = "-[CertificateSelection init:]";
    EXPECT_TRUE(logHas(init));
    // The two numbers are the certificate's signing bit and the use asked for. Auth has 0x01, so
    // its bit is 0 against a request of 1, and it is passed over.
    EXPECT_TRUE(
        logHas("certificate is non-repu: 0, requesting signing certificate 1, moving on to next token..."));
    EXPECT_TRUE(logHas("token has expired or is duplicate"));
    // Bytes that are no certificate are passed over rather than shown empty.
    EXPECT_TRUE(logHas("certificate cannot be read, moving on to next token..."));
    EXPECT_TRUE(logHas("token has valid signing certificate, adding it to selection"));
}

TEST_F(CertificateSelectionTest, TheModuleIsFinalisedBeforeTheWindowIsMade)
{
    addSlot(1);
    addCertificate(1, make({"Sign", "", 0x02, 0}));
    // A copy of the calls made up to the moment the window is made, to compare with the full list
    // after the run.
    std::vector<std::string> atMake;
    CertificateSelection::Reply reply = CertificateSelection::show(
        true, "https://shop.example", environment({}, [&] { atMake = callNames(); }));
    // Also fails if the callback never ran, and keeps back() below from being called on an empty
    // list.
    ASSERT_FALSE(atMake.empty());
    EXPECT_NE(std::find(atMake.begin(), atMake.end(), "C_Initialize"), atMake.end());
    EXPECT_EQ(atMake.back(), "C_Finalize");
    // Nothing reaches the module once the window is there.
    EXPECT_EQ(callNames().size(), atMake.size());
    // The empty script clicks nothing, and a run that ends without a choice counts as a cancel.
    EXPECT_EQ(reply.at("result"), "user_cancel");
}

TEST_F(CertificateSelectionTest, EachWayOutGivesItsReply)
{
    // Kept so that the replies can be checked against the hex of the exact bytes. The order of
    // adding is the order of the rows, so row index 1 answers with der[1].
    std::vector<std::vector<unsigned char>> der = {make({"One", "", 0x02, 0}), make({"Two", "", 0x02, 0}),
                                                   make({"Three", "", 0x02, 0})};
    addSlot(1);
    for (const auto& d : der)
        addCertificate(1, d);
    using Script = CScriptedCertificateWindow::Script;
    struct Case
    {
        const char* what;
        Script script;
        CertificateSelection::Reply reply;
    };
    const Case cases[] = {
        {"Select on row 2",
         [](CertificateSelection& owner, CScriptedCertificateWindow& window)
         {
             // Rows count from 0, so this is the second one.
             window.selectRow(1);
             owner.okClicked();
         },
         {{"cert", toHex(der[1])}, {"result", "ok"}}},
        {"Select on the first row, selected when the window opened",
         [](CertificateSelection& owner, CScriptedCertificateWindow&) { owner.okClicked(); },
         {{"cert", toHex(der[0])}, {"result", "ok"}}},
        {"Cancel",
         [](CertificateSelection& owner, CScriptedCertificateWindow&) { owner.cancelClicked(); },
         {{"result", "user_cancel"}}},
        {"Cancel after a row was chosen",
         [](CertificateSelection& owner, CScriptedCertificateWindow& window)
         {
             window.selectRow(2);
             owner.cancelClicked();
             // The first answer stands: a Select that comes after Cancel must not turn the reply
             // into ok, even with a row chosen.
             owner.okClicked();
         },
         {{"result", "user_cancel"}}},
        {"the run stopped with no row selected",
         [](CertificateSelection& owner, CScriptedCertificateWindow& window)
         {
             // Select without a selected row has no certificate to give, so the reply is a cancel
             // and carries no cert entry.
             window.deselect();
             owner.okClicked();
         },
         {{"result", "user_cancel"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_record = std::make_shared<Record>();
        EXPECT_EQ(CertificateSelection::show(true, "https://shop.example", environment(c.script)), c.reply);
        // Whichever way the script ends it, the window runs exactly once and is closed by the time
        // show returns.
        EXPECT_EQ(m_record->modalRuns, 1);
        EXPECT_TRUE(m_record->closed);
    }
}

TEST_F(CertificateSelectionTest, FailuresBeforeTheWindowGiveTheirCodes)
{
    // No certificate that fits: the window is made but never shown.
    addSlot(1);
    addCertificate(1, make({"Auth", "", 0x01, 0}));
    EXPECT_EQ(CertificateSelection::show(true, "https://a", environment()),
              (CertificateSelection::Reply{{"result", "no_certificates"}}));
    EXPECT_EQ(m_record->modalRuns, 0);

    CertificateSelection::Environment failing = environment();
    failing.makeWindow = CScriptedCertificateWindow::failing();
    // Asks for authentication, which the Auth certificate on the slot fits, so the lack of a
    // certificate cannot be the reason for this reply.
    EXPECT_EQ(CertificateSelection::show(false, "https://a", failing),
              (CertificateSelection::Reply{{"result", "technical_error"}}));

    CertificateSelection::Environment missing = environment();
    missing.modulePath = [] { return std::string(VELKA_FAKE_PKCS11) + ".missing"; };
    m_record = std::make_shared<Record>();
    EXPECT_EQ(CertificateSelection::show(true, "https://a", missing),
              (CertificateSelection::Reply{{"result", "driver_error"}}));
    EXPECT_EQ(m_record->windowsMade, 0);
    EXPECT_TRUE(logHas("+[CertificateSelection show:]"));
    EXPECT_TRUE(logHas("Exception: Failed to load driver"));

    // The library loads this time and a call into it fails, which is answered with
    // technical_error; driver_error above is the reply when loading itself fails.
    m_fake->setAnswer("C_GetSlotList", CKR_GENERAL_ERROR);
    EXPECT_EQ(CertificateSelection::show(true, "https://a", environment()),
              (CertificateSelection::Reply{{"result", "technical_error"}}));
}

TEST_F(CertificateSelectionTest, TheWindowGetsTheTranslatedTextsTheOriginAndTheFirstRowSelected)
{
    addSlot(1);
    addCertificate(1, make({"One", "Org", 0x02, 0}));
    addCertificate(1, make({"Two", "", 0x02, 0}));
    // Each control character in the origin becomes one space: the newline and tab give the two
    // before "forged", and \x7F gives the one at the end.
    std::unique_ptr<CertificateSelection> chooser =
        CertificateSelection::init(true, "https://shop.example\n\tforged line\x7F", environment());
    ASSERT_TRUE(chooser);
    const ICertificateWindow::Texts& texts = m_record->texts;
    EXPECT_EQ(texts.title, "Select certificate");
    EXPECT_EQ(texts.select, "Select");
    EXPECT_EQ(texts.cancel, "Cancel");
    EXPECT_EQ(texts.warning, Translations::translate("cert info"));
    EXPECT_EQ(texts.certificateHeader, "Certificate");
    EXPECT_EQ(texts.typeHeader, "Type");
    EXPECT_EQ(texts.validToHeader, "Valid to");
    // The page's origin stays one line of plain text, not translated.
    EXPECT_EQ(texts.origin, "https://shop.example  forged line ");
    EXPECT_TRUE(m_record->okEnabled);

    Translations::setLanguage("lv");
    m_record = std::make_shared<Record>();
    chooser = CertificateSelection::init(true, "https://a", environment());
    // The language is shared by the whole process, so it is put back at once for the tests that
    // follow. The window received its texts during init, so the record still holds the Latvian
    // ones.
    Translations::setLanguage("en");
    EXPECT_EQ(m_record->texts.title, "Izv\xC4\x93l\xC4\x93ties sertifik\xC4\x81tu");
    // The literal is split because a hex escape takes in every hex digit after it: unsplit, the d
    // would be read as part of \xAB.
    EXPECT_EQ(m_record->texts.validToHeader, "Der\xC4\xABgs l\xC4\xAB"
                                             "dz");
}

TEST_F(CertificateSelectionTest, TableCallbacksKeysAndTheCertificateView)
{
    addSlot(1);
    addCertificate(1, make({"One", "Org", 0x02, 1924991999}));
    addCertificate(1, make({"Two", "", 0x02, 1924991999}));
    std::unique_ptr<CertificateSelection> chooser =
        CertificateSelection::init(true, "https://a", environment());
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->numberOfRows(), 2);
    EXPECT_EQ(chooser->objectValue("CN", 0), "One");
    EXPECT_EQ(chooser->objectValue("type", 0), "Org");
    EXPECT_EQ(chooser->objectValue("validTo", 1), "31.12.2030");
    // The certificate's hex is kept under this key, as the duplicate check below uses, but the
    // table has no such column and gets an empty text. Rows outside 0 to 1 give the same.
    EXPECT_EQ(chooser->objectValue("cert", 0), "");
    EXPECT_EQ(chooser->objectValue("CN", 2), "");
    EXPECT_EQ(chooser->objectValue("CN", -1), "");
    EXPECT_TRUE(chooser->isDuplicate(chooser->certificates()[1].at("cert")));
    // The whole value has to match; two more digits at the end already make it another
    // certificate.
    EXPECT_FALSE(chooser->isDuplicate(chooser->certificates()[1].at("cert") + "00"));

    // Space and capital I open the view of the selected certificate (the
    // first, selected when the window opened) and take the key from
    // type-select; other keys are left to it.
    EXPECT_FALSE(chooser->shouldTypeSelect(' '));
    EXPECT_TRUE(chooser->shouldTypeSelect('i'));
    EXPECT_TRUE(chooser->shouldTypeSelect('T'));
    EXPECT_FALSE(chooser->shouldTypeSelect('I'));
    EXPECT_EQ(m_record->sheetsShown, (std::vector<std::string>{"One", "One"}));

    // Cleared by hand, since opening with a selected row had already set it; only then does the
    // check below show that selecting a row enables the button.
    m_record->okEnabled = false;
    EXPECT_TRUE(chooser->shouldSelectRow(1));
    EXPECT_TRUE(m_record->okEnabled);
}
