// The certificate chooser with its wxWidgets window, in this process under
// a private Xvfb, over the fake PKCS#11 module: each way out of the window,
// and what a person sees, read back from screenshots with tesseract.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "ChooserFixture.h"
#include "ScreenHands.h"
#include "common/Hex.h"
#include "gui/CModalScript.h"
#include "gui/GuiTestSupport.h"
#include "npapi/CertificateSelection.h"
#include "npapi/CertificateWindow.h"

using guitest::CModalScript;

namespace
{

const char kTitle[] = "Select certificate";

// What tesseract read, with runs of blanks made one, for finding phrases.
std::string squeezed(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        char d = std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
        if (d != ' ' || (!out.empty() && out.back() != ' '))
            out += d;
    }
    return out;
}

// A key typed in the list as the toolkit delivers it: to the list's own
// window, which hands it to the list first.
void typeInList(wxListCtrl* list, wxChar c)
{
    wxWindow* target = list;
    for (wxWindow* child : list->GetChildren())
    {
        if (child->GetClassInfo()->GetClassName() == wxString("wxListMainWindow"))
            target = child;
    }
    wxKeyEvent event(wxEVT_CHAR);
    event.m_keyCode = c;
    event.m_uniChar = c;
    event.SetEventObject(target);
    event.SetId(target->GetId());
    target->GetEventHandler()->ProcessEvent(event);
}

// Keys typed with xdotool go to the window under the pointer (there is no
// window manager), and there to the list, which gets the focus. Without
// --sync: a pointer already in place would make xdotool wait for a move.
void focusList(CertificateWindow* w)
{
    const wxRect r = w->originLabel()->GetScreenRect();
    EXPECT_TRUE(pennontest::xdotool("mousemove " + std::to_string(r.x + 4) + " " +
                                    std::to_string(r.y + r.height / 2)));
    w->list()->SetFocus();
    guitest::settle();
}

class CertificateWindowTest : public ChooserOverFake
{
protected:
    CertificateSelection::Environment environment()
    {
        CertificateSelection::Environment e = CertificateSelection::platform();
        e.modulePath = [] { return std::string(VELKA_FAKE_PKCS11); };
        return e;
    }

    // Three signing certificates on one card.
    void threeCertificates()
    {
        addSlot(1);
        m_der = {make({"Mari Maasikas", "Velka Test Bank", 0x02, 1924991999}),
                 make({"Jaan Tamm", "Northwind Trust", 0x03, 1956527999}),
                 make({"Liis Kask", "", 0x02, 1988150400})};
        for (const auto& der : m_der)
            addCertificate(1, der);
    }

    CertificateSelection::Reply show(const std::function<void(CertificateWindow*)>& script)
    {
        CModalScript driver(kTitle, [&](wxDialog* d) { script(dynamic_cast<CertificateWindow*>(d)); });
        CertificateSelection::Reply reply =
            CertificateSelection::show(true, "https://shop.example.com", environment());
        EXPECT_TRUE(driver.ran());
        return reply;
    }

    std::vector<std::vector<unsigned char>> m_der;
};

} // namespace

TEST_F(CertificateWindowTest, CancelEscapeAndTheCloseBoxCancel)
{
    threeCertificates();
    const CertificateSelection::Reply cancelled = {{"result", "user_cancel"}};
    EXPECT_EQ(show([](CertificateWindow* w) { guitest::press(w->cancelButton()); }), cancelled);
    EXPECT_EQ(show([](CertificateWindow* w) { guitest::escape(w); }), cancelled);
    // Escape typed while the list has the focus, and capital I opening the
    // view first (closed again with its button).
    bool viewOpened = false;
    EXPECT_EQ(show(
                  [&](CertificateWindow* w)
                  {
                      focusList(w);
                      CModalScript view("Certificate",
                                        [&](wxDialog* d)
                                        {
                                            viewOpened = true;
                                            guitest::press(d->FindWindow(wxID_OK));
                                        });
                      EXPECT_TRUE(pennontest::xdotool("key shift+i"));
                      guitest::pumpUntil([&] { return view.ran(); }, 3000);
                      EXPECT_TRUE(pennontest::xdotool("key Escape"));
                  }),
              cancelled);
    EXPECT_TRUE(viewOpened);
    // The close box as a window manager reports it; should the request not
    // arrive, the watchdog ends the run and fails the test.
    CModalScript watchdog(
        "(no such window)", [](wxDialog*) {}, 4000);
    EXPECT_EQ(show([](CertificateWindow*) { ASSERT_TRUE(guitest::requestXWindowClose(kTitle)); }), cancelled);
    EXPECT_FALSE(watchdog.timedOut());
    EXPECT_FALSE(guitest::isXWindowMapped(kTitle));
}

TEST_F(CertificateWindowTest, SelectGivesTheChosenRowsCertificate)
{
    threeCertificates();
    CertificateSelection::Reply reply = show(
        [](CertificateWindow* w)
        {
            EXPECT_EQ(w->list()->GetItemCount(), 3);
            EXPECT_EQ(w->selectedRow(), 0);
            EXPECT_TRUE(w->okButton()->IsEnabled());
            w->list()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            guitest::settle();
            EXPECT_EQ(w->selectedRow(), 1);
            EXPECT_TRUE(w->okButton()->IsEnabled());
            guitest::press(w->okButton());
        });
    EXPECT_EQ(reply, (CertificateSelection::Reply{{"cert", toHex(m_der[1])}, {"result", "ok"}}));

    // A double click (activation) selects too.
    reply = show(
        [](CertificateWindow* w)
        {
            wxListEvent event(wxEVT_LIST_ITEM_ACTIVATED, w->list()->GetId());
            event.SetEventObject(w->list());
            w->list()->GetEventHandler()->ProcessEvent(event);
        });
    EXPECT_EQ(reply, (CertificateSelection::Reply{{"cert", toHex(m_der[0])}, {"result", "ok"}}));
}

TEST_F(CertificateWindowTest, NoRowsAndNoModuleOpenNoWindow)
{
    addSlot(1);
    addCertificate(1, make({"Auth only", "", 0x01, 0}));
    CModalScript driver(
        kTitle, [](wxDialog* d) { d->EndModal(wxID_OK); }, 1500);
    EXPECT_EQ(CertificateSelection::show(true, "https://a", environment()),
              (CertificateSelection::Reply{{"result", "no_certificates"}}));
    CertificateSelection::Environment missing = environment();
    missing.modulePath = [] { return std::string(VELKA_FAKE_PKCS11) + ".missing"; };
    EXPECT_EQ(CertificateSelection::show(true, "https://a", missing),
              (CertificateSelection::Reply{{"result", "driver_error"}}));
    guitest::pumpUntil([&] { return driver.timedOut(); }, 3000);
    EXPECT_FALSE(driver.ran());
    EXPECT_FALSE(guitest::isXWindowMapped(kTitle));
}

TEST_F(CertificateWindowTest, ScreenshotsShowTheChooserAndTheCertificateView)
{
    threeCertificates();
    std::string chooserText;
    std::string viewText;
    std::string viewField;
    bool viewOpened = false;
    CertificateSelection::Reply reply = show(
        [&](CertificateWindow* w)
        {
            chooserText = squeezed(guitest::readWindowText(w, "certificate-chooser"));
            // Space opens the view of the selected certificate over the
            // chooser; it is read, then closed with Escape.
            CModalScript view("Certificate",
                              [&](wxDialog* d)
                              {
                                  viewOpened = d->GetParent() == w;
                                  viewText = squeezed(guitest::readWindowText(d, "certificate-view"));
                                  wxTextCtrl* field = nullptr;
                                  for (wxWindow* child : d->GetChildren())
                                  {
                                      if (field == nullptr)
                                          field = dynamic_cast<wxTextCtrl*>(child);
                                  }
                                  if (field != nullptr)
                                      viewField = field->GetValue().utf8_string();
                                  guitest::escape(d);
                              });
            typeInList(w->list(), ' ');
            EXPECT_TRUE(view.ran());
            // Lower-case i is left to type-select: no view opens (one would
            // open within the key's handling, and the script would end it).
            {
                CModalScript none("Certificate", [](wxDialog* d) { d->EndModal(wxID_OK); });
                typeInList(w->list(), 'i');
                EXPECT_FALSE(none.ran());
            }
            EXPECT_TRUE(w->IsModal());
            guitest::press(w->cancelButton());
        });
    EXPECT_EQ(reply.at("result"), "user_cancel");

    const std::vector<std::string> shown = {
        kTitle, "https://shop.example.com", "Certificate", "Type", "Valid to", "Mari Maasikas",
        "Velka Test Bank", "31.12.2030", "Jaan Tamm", "Northwind Trust", "31.12.2031", "Liis Kask",
        "01.01.2033",
        // tesseract may read the lone "I" as "|".
        "By selecting a certificate",
        "accept that my name and personal ID code will be sent to service "
        "provider.",
        "Cancel", "Select"};
    for (const std::string& text : shown)
        EXPECT_NE(chooserText.find(text), std::string::npos)
            << "'" << text << "' not read in: " << chooserText;

    EXPECT_TRUE(viewOpened);
    EXPECT_NE(viewField.find("Subject: CN = Mari Maasikas, O = Velka Test Bank"), std::string::npos)
        << viewField;
    // The monospace O reads as 0 at times; the subject line is found by its CN.
    EXPECT_NE(viewText.find("Subject: CN = Mari Maasikas,"), std::string::npos) << viewText;
}

TEST_F(CertificateWindowTest, APersonAtTheKeyboardAndMouseChoosesTheSecondRow)
{
    threeCertificates();
    std::string viewField;
    bool secondSelected = false;
    bool viewClosed = false;
    CertificateSelection::Reply reply = show(
        [&](CertificateWindow* w)
        {
            focusList(w);
            EXPECT_TRUE(pennontest::xdotool("key Down"));
            secondSelected = guitest::pumpUntil([w] { return w->selectedRow() == 1; }, 3000);
            CModalScript view("Certificate",
                              [&](wxDialog* d)
                              {
                                  for (wxWindow* child : d->GetChildren())
                                  {
                                      if (wxTextCtrl* field = dynamic_cast<wxTextCtrl*>(child))
                                          viewField = field->GetValue().utf8_string();
                                  }
                                  EXPECT_TRUE(pennontest::xdotool("key Escape"));
                              });
            EXPECT_TRUE(pennontest::xdotool("key space"));
            viewClosed = guitest::pumpUntil(
                [&] { return view.ran() && guitest::findShownWindow("Certificate") == nullptr; }, 5000);
            pennontest::clickOn(w->okButton());
        });
    EXPECT_TRUE(secondSelected);
    EXPECT_TRUE(viewClosed);
    EXPECT_NE(viewField.find("Subject: CN = Jaan Tamm, O = Northwind Trust"), std::string::npos) << viewField;
    EXPECT_EQ(reply, (CertificateSelection::Reply{{"cert", toHex(m_der[1])}, {"result", "ok"}}));
}
