#ifndef VELKA_CPINENTRYDIALOG_H
#define VELKA_CPINENTRYDIALOG_H

#include <vector>

#include "CPinDialogBase.h"

class wxButton;
class wxTextCtrl;

// Layout shared by the dialogs a PIN is typed into: message on top, the
// dialog's own fields, remaining tries, OK and Cancel. The hooks are left
// to the protocol subclass.
class CPinEntryDialog : public CPinDialogBase
{
public:
    CPinEntryDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                    const wxSize& size, long style);
    ~CPinEntryDialog() override;

    virtual void OnKey(wxKeyEvent& event);
    virtual void HandlePinValueChange(wxCommandEvent& event);

    wxButton* getOkButton() const { return m_okButton; }
    wxButton* getCancelButton() const { return m_cancelButton; }

protected:
    void addMessageRow(const wxSize& size);
    // Tries row, OK and Cancel, then lays the dialog out.
    void finishLayout();
    // The field's key releases and edits reach the hooks. Under GTK the
    // focused field keeps its key events, so the dialog's binding is not
    // enough.
    void bindEntryField(wxTextCtrl* field);

    wxBoxSizer* m_messageSizer;
    wxStaticText* m_message;
    wxBoxSizer* m_buttonSizer;
    wxButton* m_okButton;
    wxButton* m_cancelButton;

private:
    std::vector<wxTextCtrl*> m_entryFields;
};

#endif
