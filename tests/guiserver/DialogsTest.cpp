/*
 * Drives the PIN dialogs directly in the test process and checks when they enable OK, how much
 * text they accept and which actions end them. Each test creates a dialog on the heap, hands it to
 * a DialogGuard and passes runModal an action that works the controls while the dialog is modal.
 * The value runModal returns is the code the dialog ended with, so the last step of an action has
 * to end the dialog. Text typed in several calls adds up in the field, which is how the tests step
 * across the length limits.
 */
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include "P11MultiPinDialog.h"
#include "P11PinComboDialog.h"
#include "P11PinDialog.h"
#include "P11PinPadDialog.h"
#include "gui/GuiTestSupport.h"

using namespace guitest;

namespace
{

// Destroys a dialog at the end of a test.
struct DialogGuard
{
    // Owned by the guard from the moment it is set. A copy of the guard would destroy the same
    // dialog twice, so keep one guard for each dialog.
    wxDialog* dialog;
    // A wxWidgets top-level window is released with Destroy() rather than delete, so that events
    // still pending for it do not reach freed memory.
    ~DialogGuard() { dialog->Destroy(); }
};

} // namespace

// Walks one PIN across both limits. With minimum 4 and maximum 8, three characters leave OK
// disabled, the fourth enables it, and the ninth is refused. Return and keypad Enter are tried
// below the minimum, and Return again at full length, where it has to accept.
TEST(PinDialog, OkFollowsMinimumLengthAndFieldRefusesBeyondMaximum)
{
    // The three numbers are the tries left, the minimum and the maximum length, in that order.
    P11PinDialog* d = new P11PinDialog("Title", "Enter the PIN", "PIN :", 3, 4, 8, "Abort", "Tries: ");
    DialogGuard guard{d};
    bool stillOpenOnShortReturn = false;
    int result = runModal(d,
                          [&]
                          {
                              // The labels are checked in the text read from the window as well as
                              // through the getters, so a label that is set but not displayed is
                              // noticed.
                              std::string shown = readWindowText(d, "GETPINVALUE");
                              EXPECT_NE(shown.find("Enter the PIN"), std::string::npos) << shown;
                              EXPECT_NE(shown.find("Abort"), std::string::npos) << shown;
                              EXPECT_TRUE(d->getPinField()->HasFocus());
                              EXPECT_TRUE(d->isTriesRowShown());
                              EXPECT_EQ(d->getCancelButton()->GetLabel(), "Abort");
                              typeText(d->getPinField(), "123");
                              EXPECT_FALSE(d->getOkButton()->IsEnabled());
                              // Both keys are sent while the field holds "123", one short of the
                              // minimum, and neither may end the dialog.
                              keyUp(d->getPinField(), WXK_RETURN);
                              keyUp(d->getPinField(), WXK_NUMPAD_ENTER);
                              // Recorded before the PIN becomes valid. Had a short Return already
                              // ended the dialog, the later steps could not show it.
                              stillOpenOnShortReturn = d->IsModal();
                              typeText(d->getPinField(), "4");
                              EXPECT_TRUE(d->getOkButton()->IsEnabled());
                              // The field already holds "1234", so these five characters would
                              // make nine. The first eight stay and the final "9" is dropped.
                              typeText(d->getPinField(), "56789");
                              EXPECT_EQ(d->getPinField()->GetValue(), "12345678");
                              keyUp(d->getPinField(), WXK_RETURN);
                          });
    EXPECT_TRUE(stillOpenOnShortReturn);
    EXPECT_EQ(result, wxID_OK);
}

// Covers the fallback values: no tries count, no minimum and no maximum. The closing key goes to
// the dialog itself instead of the field, so acceptance may not depend on which of the two gets
// the key.
TEST(PinDialog, KeypadEnterOnTheDialogAndLengthDefaults)
{
    // Minimum 0 counts as 1; maximum 0 keeps the dialog's own 128.
    P11PinDialog* d = new P11PinDialog("", "", "", -1, 0, 0, "", "");
    DialogGuard guard{d};
    int result = runModal(d,
                          [&]
                          {
                              EXPECT_FALSE(d->isTriesRowShown());
                              // An empty field is still too short although the requested minimum
                              // is 0. One character is then enough.
                              EXPECT_FALSE(d->getOkButton()->IsEnabled());
                              typeText(d->getPinField(), "7");
                              EXPECT_TRUE(d->getOkButton()->IsEnabled());
                              // One character is present already, so 201 are offered in total and
                              // 128 are kept.
                              typeText(d->getPinField(), wxString('x', 200));
                              EXPECT_EQ(d->getPinField()->GetValue().length(), 128u);
                              keyUp(d, WXK_NUMPAD_ENTER);
                          });
    EXPECT_EQ(result, wxID_OK);
}

// A caller may ask for less than the dialog's own limit but cannot raise it: with 5000 requested
// and 300 characters typed, the field stops at kOwnLimit.
TEST(PinDialog, RequestedMaximumIsCappedAtTheDialogLimit)
{
    P11PinDialog* d = new P11PinDialog("", "", "", 0, 1, 5000, "", "");
    DialogGuard guard{d};
    runModal(d,
             [&]
             {
                 typeText(d->getPinField(), wxString('x', 300));
                 EXPECT_EQ(d->getPinField()->GetValue().length(), P11PinDialog::kOwnLimit);
                 // Only the field length matters here, so the dialog is ended directly and the
                 // result is not looked at.
                 d->EndModal(wxID_CANCEL);
             });
}

// Runs the three ways to leave without accepting, each on a new dialog, then the OK button as the
// opposite case.
TEST(PinDialog, EveryWayButOkCancels)
{
    struct Case
    {
        const char* name;
        std::function<void(P11PinDialog*)> act;
    } cases[] = {
        {"Cancel button", [](P11PinDialog* d) { press(d->getCancelButton()); }},
        {"Escape", [](P11PinDialog* d) { escape(d); }},
        {"close box", [](P11PinDialog* d) { d->Close(); }},
    };
    for (const Case& c : cases)
    {
        // Adds the case name to a failure message, since all three cases fail at the same source
        // line.
        SCOPED_TRACE(c.name);
        P11PinDialog* d = new P11PinDialog("T", "M", "L", 2, 1, 0, "Cancel", "Tries");
        // The guard lives inside the loop body, so each dialog is destroyed before the next one is
        // created.
        DialogGuard guard{d};
        EXPECT_EQ(runModal(d,
                           [&]
                           {
                               // Four characters exceed the minimum of 1, so accepting would be
                               // possible. The cancel result therefore comes from the action and
                               // not from an invalid PIN.
                               typeText(d->getPinField(), "1234");
                               c.act(d);
                           }),
                  wxID_CANCEL);
    }
    P11PinDialog* d = new P11PinDialog("T", "M", "L", 2, 1, 0, "Cancel", "Tries");
    DialogGuard guard{d};
    EXPECT_EQ(runModal(d,
                       [&]
                       {
                           // A single character is exactly the minimum, the shortest PIN the
                           // button has to accept.
                           typeText(d->getPinField(), "1");
                           press(d->getOkButton());
                       }),
              wxID_OK);
}

// Real key strokes through the X server: Return in the field must not
// accept a short PIN by way of the default button either.
TEST(PinDialog, TypedKeysReachTheField)
{
    P11PinDialog* d = new P11PinDialog("Typed", "M", "L", -1, 4, 8, "Cancel", "");
    DialogGuard guard{d};
    bool reached = false;
    bool openAfterShortReturn = false;
    int result = runModal(d,
                          [&]
                          {
                              // Simulated keys go to whatever window has the keyboard focus, so
                              // the dialog is raised, the field focused and the pending events
                              // handled before the first key is sent.
                              d->Raise();
                              d->getPinField()->SetFocus();
                              settle();
                              wxUIActionSimulator sim;
                              sim.Text("12");
                              // The keys travel through the X server and come back as events. The
                              // pause gives them time to arrive before the field is read.
                              settle(150);
                              reached = d->getPinField()->GetValue() == "12";
                              if (!reached)
                              {
                                  // Without working key delivery no Return would come to end the
                                  // dialog, so it is ended here with a code that the other paths
                                  // do not use.
                                  d->EndModal(wxID_ABORT);
                                  return;
                              }
                              sim.Char(WXK_RETURN);
                              settle(150);
                              openAfterShortReturn = d->IsModal();
                              // Completes "12" to "1234", the minimum of 4, so the same Return key
                              // that was ignored before now has to accept.
                              sim.Text("34");
                              settle(150);
                              sim.Char(WXK_RETURN);
                              settle(150);
                          });
    // The skip has to stand outside the lambda: GTEST_SKIP returns from the function it is in,
    // which there would be just the action.
    if (!reached)
        GTEST_SKIP() << "the X server did not deliver simulated keys to the dialog";
    EXPECT_TRUE(openAfterShortReturn);
    EXPECT_EQ(result, wxID_OK);
}

// Applies the length rules to the dialog that also offers a list of PIN types, here with minimum 2
// and maximum 6.
TEST(PinComboDialog, TypeListAndLimits)
{
    P11PinComboDialog* d =
        new P11PinComboDialog("Title", "Which PIN?", "Type:", "PIN:", 0, 2, 6, "Cancel", "Left: ");
    DialogGuard guard{d};
    int result = runModal(d,
                          [&]
                          {
                              wxComboBox* list = d->getPinTypeList();
                              ASSERT_EQ(list->GetCount(), 2u);
                              EXPECT_EQ(list->GetString(0), "Card Application Pin");
                              EXPECT_EQ(list->GetString(1), "Global Pin");
                              // No type is preselected, so the user has to make the choice.
                              EXPECT_EQ(list->GetSelection(), wxNOT_FOUND);
                              // With a type chosen first, the OK checks below vary nothing but the
                              // length of the PIN.
                              list->SetSelection(1);
                              saveScreenshot(d, "GETPINCOMBOVALUE");
                              typeText(d->getPinField(), "1");
                              EXPECT_FALSE(d->getOkButton()->IsEnabled());
                              keyUp(d->getPinField(), WXK_RETURN);
                              EXPECT_TRUE(d->IsModal());
                              // Together with the "1" already typed this makes seven characters,
                              // and the field keeps "123456".
                              typeText(d->getPinField(), "234567");
                              EXPECT_EQ(d->getPinField()->GetValue(), "123456");
                              EXPECT_TRUE(d->getOkButton()->IsEnabled());
                              keyUp(d->getPinField(), WXK_RETURN);
                          });
    EXPECT_EQ(result, wxID_OK);
}

// Setting a PIN where no old one is asked for: the label of the old PIN is empty, its row is
// hidden, and the new PIN field gets the focus. OK then depends on the new PIN and its repetition.
TEST(MultiPinDialog, WithoutOldPinRow)
{
    P11MultiPinDialog* d =
        new P11MultiPinDialog("Change", "Choose a new PIN", "", "New:", "Again:", -1, 4, 8, "No");
    DialogGuard guard{d};
    int result = runModal(d,
                          [&]
                          {
                              saveScreenshot(d, "GETMULTIPINVALUE-new-only");
                              EXPECT_TRUE(d->isOldPinHidden());
                              EXPECT_FALSE(d->getOldPinField()->IsShown());
                              EXPECT_TRUE(d->getNewPinField()->HasFocus());
                              typeText(d->getNewPinField(), "abcd");
                              EXPECT_FALSE(d->getOkButton()->IsEnabled());
                              // The repetition has the right length but differs in case, so OK can
                              // stay disabled only because the contents are compared exactly.
                              typeText(d->getConfirmPinField(), "ABCD");
                              EXPECT_FALSE(d->getOkButton()->IsEnabled());
                              keyUp(d->getConfirmPinField(), WXK_RETURN);
                              EXPECT_TRUE(d->IsModal());
                              // SetValue replaces the whole text, where typing would add to
                              // "ABCD". Unlike ChangeValue it still sends a text event, which
                              // gives the dialog the chance to check again.
                              d->getConfirmPinField()->SetValue("abcd");
                              EXPECT_TRUE(d->getOkButton()->IsEnabled());
                              keyUp(d->getConfirmPinField(), WXK_RETURN);
                          });
    EXPECT_EQ(result, wxID_OK);
}

// Fills the fields out of their usual order. The new PIN and its repetition match first, so OK
// hinges on the old PIN and has to be reevaluated when that field changes too.
TEST(MultiPinDialog, OldPinTypedLastEnablesOk)
{
    P11MultiPinDialog* d =
        new P11MultiPinDialog("Change", "Change your PIN", "Old:", "New:", "Again:", 3, 4, 8, "Cancel");
    DialogGuard guard{d};
    int result = runModal(d,
                          [&]
                          {
                              saveScreenshot(d, "GETMULTIPINVALUE");
                              EXPECT_FALSE(d->isOldPinHidden());
                              EXPECT_TRUE(d->getOldPinField()->HasFocus());
                              typeText(d->getNewPinField(), "5678");
                              typeText(d->getConfirmPinField(), "5678");
                              // Three characters are below the minimum of 4, which applies to the
                              // old PIN as well. The next one completes "1234" and enables OK.
                              typeText(d->getOldPinField(), "123");
                              EXPECT_FALSE(d->getOkButton()->IsEnabled());
                              typeText(d->getOldPinField(), "4");
                              EXPECT_TRUE(d->getOkButton()->IsEnabled());
                              // Nine characters would result, and the maximum of 8 cuts off the
                              // "9".
                              typeText(d->getOldPinField(), "56789");
                              EXPECT_EQ(d->getOldPinField()->GetValue(), "12345678");
                              keyUp(d->getOldPinField(), WXK_NUMPAD_ENTER);
                          });
    EXPECT_EQ(result, wxID_OK);
}

// The pin-pad notice may not be dismissed by the user: Escape and the close box leave it open, and
// an EndModal call from the program ends it.
TEST(PinPadDialog, OnlyTheServerEndsIt)
{
    P11PinPadDialog* d = new P11PinPadDialog("Pin pad", "Type your PIN on the reader.", 2);
    DialogGuard guard{d};
    // The two flags carry the proof. The final result is wxID_CANCEL in any case, which is also
    // what a cancelling dialog would return.
    bool openAfterEscape = false;
    bool openAfterClose = false;
    int result = runModal(d,
                          [&]
                          {
                              saveScreenshot(d, "DISPLAYPINPAD");
                              EXPECT_TRUE(d->isTriesRowShown());
                              escape(d);
                              // Pending events are handled first, so a delayed reaction to Escape
                              // would show up in IsModal.
                              settle();
                              openAfterEscape = d->IsModal();
                              d->Close();
                              settle();
                              openAfterClose = d->IsModal();
                              d->EndModal(wxID_CANCEL);
                          });
    EXPECT_TRUE(openAfterEscape);
    EXPECT_TRUE(openAfterClose);
    EXPECT_EQ(result, wxID_CANCEL);
}
