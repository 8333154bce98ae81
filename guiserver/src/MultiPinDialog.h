#ifndef VELKA_MULTIPINDIALOG_H
#define VELKA_MULTIPINDIALOG_H

#include <wx/dialog.h>

class wxBoxSizer;
class wxButton;
class wxFlexGridSizer;
class wxStaticText;
class wxTextCtrl;

// Layout of the change-PIN dialog: old PIN, new PIN and its confirmation.
class MultiPinDialog : public wxDialog
{
public:
    MultiPinDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                   const wxSize& size, long style);
    ~MultiPinDialog() override;

    virtual void OnKey(wxKeyEvent& event);
    virtual void HandlePinValueChange(wxCommandEvent& event);

    wxTextCtrl* getOldPinField() const { return m_oldPinField; }
    wxTextCtrl* getNewPinField() const { return m_newPinField; }
    wxTextCtrl* getConfirmPinField() const { return m_confirmPinField; }
    wxButton* getOkButton() const { return m_okButton; }
    wxButton* getCancelButton() const { return m_cancelButton; }

protected:
    wxBoxSizer* m_mainSizer;
    wxBoxSizer* m_messageSizer;
    wxStaticText* m_message;
    wxFlexGridSizer* m_pinGrid;
    wxStaticText* m_oldPinLabel;
    wxTextCtrl* m_oldPinField;
    wxStaticText* m_newPinLabel;
    wxTextCtrl* m_newPinField;
    wxStaticText* m_confirmPinLabel;
    wxTextCtrl* m_confirmPinField;
    wxBoxSizer* m_triesSizer;
    wxStaticText* m_triesLabel;
    wxStaticText* m_triesValue;
    wxBoxSizer* m_buttonSizer;
    wxButton* m_okButton;
    wxButton* m_cancelButton;
};

#endif
