#ifndef VELKA_PINPADDIALOG_H
#define VELKA_PINPADDIALOG_H

#include <wx/dialog.h>

class wxBoxSizer;
class wxStaticText;

// Layout of the notice shown while the PIN is typed on the reader's keypad.
class PinPadDialog : public wxDialog
{
public:
    PinPadDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                 const wxSize& size, long style);

protected:
    wxBoxSizer* m_mainSizer;
    wxStaticText* m_instruction;
    wxBoxSizer* m_triesSizer;
    wxStaticText* m_triesLabel;
    wxStaticText* m_triesValue;
};

#endif
