#ifndef VELKA_PINDIALOG_H
#define VELKA_PINDIALOG_H

#include "CPinEntryDialog.h"

// Layout of the PIN dialog: message, one PIN field, remaining tries, OK and
// Cancel. The hooks are left to the protocol subclass.
class PinDialog : public CPinEntryDialog
{
public:
    PinDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
              long style);

    wxTextCtrl* getPinField() const { return m_pinField; }

protected:
    wxBoxSizer* m_pinSizer;
    wxStaticText* m_pinLabel;
    wxTextCtrl* m_pinField;
};

#endif
