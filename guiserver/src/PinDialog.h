#ifndef VELKA_PINDIALOG_H
#define VELKA_PINDIALOG_H

#include <wx/dialog.h>

class wxBoxSizer;
class wxButton;
class wxStaticText;
class wxTextCtrl;

// Layout of the PIN dialog: message, one PIN field, remaining tries, OK and
// Cancel. The hooks are left to the protocol subclass.
class PinDialog : public wxDialog
{
public:
    PinDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
              long style);
    ~PinDialog() override;

    virtual void OnKey(wxKeyEvent& event);
    virtual void HandlePinValueChange(wxCommandEvent& event);

    wxTextCtrl* getPinField() const { return m_pinField; }
    wxButton* getOkButton() const { return m_okButton; }
    wxButton* getCancelButton() const { return m_cancelButton; }

protected:
    wxBoxSizer* m_mainSizer;
    wxBoxSizer* m_messageSizer;
    wxStaticText* m_message;
    wxBoxSizer* m_pinSizer;
    wxStaticText* m_pinLabel;
    wxTextCtrl* m_pinField;
    wxBoxSizer* m_triesSizer;
    wxStaticText* m_triesLabel;
    wxStaticText* m_triesValue;
    wxBoxSizer* m_buttonSizer;
    wxButton* m_okButton;
    wxButton* m_cancelButton;
};

#endif
