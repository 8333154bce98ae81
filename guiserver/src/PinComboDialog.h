/*
 * Declares the layout with a PIN type list above a single PIN field; derived dialogs set labels
 * and limits through the protected members, and the getters expose the list and the field.
 */
#ifndef VELKA_PINCOMBODIALOG_H
#define VELKA_PINCOMBODIALOG_H

#include "CPinEntryDialog.h"

class wxComboBox;

// Layout of the PIN dialog with a choice of PIN type.
class PinComboDialog : public CPinEntryDialog
{
public:
    PinComboDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                   const wxSize& size, long style);

    wxTextCtrl* getPinField() const { return m_pinField; }
    wxComboBox* getPinTypeList() const { return m_pinTypeList; }

protected:
    wxBoxSizer* m_pinTypeSizer;
    wxStaticText* m_pinTypeLabel;
    wxComboBox* m_pinTypeList;
    wxBoxSizer* m_pinSizer;
    wxStaticText* m_pinLabel;
    wxTextCtrl* m_pinField;
};

#endif
