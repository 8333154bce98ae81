#ifndef VELKA_PINCOMBODIALOG_H
#define VELKA_PINCOMBODIALOG_H

#include <wx/dialog.h>

class wxBoxSizer;
class wxButton;
class wxComboBox;
class wxStaticText;
class wxTextCtrl;

// Layout of the PIN dialog with a choice of PIN type.
class PinComboDialog : public wxDialog
{
public:
    PinComboDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                   const wxSize& size, long style);
    ~PinComboDialog() override;

    virtual void OnKey(wxKeyEvent& event);
    virtual void HandlePinValueChange(wxCommandEvent& event);

    wxTextCtrl* getPinField() const { return m_pinField; }
    wxComboBox* getPinTypeList() const { return m_pinTypeList; }
    wxButton* getOkButton() const { return m_okButton; }
    wxButton* getCancelButton() const { return m_cancelButton; }

protected:
    wxBoxSizer* m_mainSizer;
    wxBoxSizer* m_messageSizer;
    wxStaticText* m_message;
    wxBoxSizer* m_pinTypeSizer;
    wxStaticText* m_pinTypeLabel;
    wxComboBox* m_pinTypeList;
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
