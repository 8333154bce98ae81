/*
 * Declares the three-field change-PIN layout; a derived dialog reaches the labels, fields and grid
 * through the protected members to relabel rows or hide one. The getters hand out the same
 * pointers the layout holds.
 */
#ifndef VELKA_MULTIPINDIALOG_H
#define VELKA_MULTIPINDIALOG_H

#include "CPinEntryDialog.h"

class wxFlexGridSizer;

// Layout of the change-PIN dialog: old PIN, new PIN and its confirmation.
class MultiPinDialog : public CPinEntryDialog
{
public:
    MultiPinDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                   const wxSize& size, long style);

    wxTextCtrl* getOldPinField() const { return m_oldPinField; }
    wxTextCtrl* getNewPinField() const { return m_newPinField; }
    wxTextCtrl* getConfirmPinField() const { return m_confirmPinField; }

protected:
    // The old-PIN label and field must stay items 0 and 1.
    wxFlexGridSizer* m_pinGrid;
    wxStaticText* m_oldPinLabel;
    wxTextCtrl* m_oldPinField;
    wxStaticText* m_newPinLabel;
    wxTextCtrl* m_newPinField;
    wxStaticText* m_confirmPinLabel;
    wxTextCtrl* m_confirmPinField;
};

#endif
