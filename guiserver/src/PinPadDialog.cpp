/*
 * Passes its arguments to CPinNoticeDialog with a default text asking for the PIN on the keypad.
 */
#include "PinPadDialog.h"

#include <wx/intl.h>

PinPadDialog::PinPadDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                           const wxSize& size, long style)
    : CPinNoticeDialog(parent, id, title, pos, size, style, _("Please type the user pin using the keypad."))
{
}
