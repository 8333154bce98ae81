/*
 * Builds, from top to bottom, the message row, the PIN type row and the PIN row, then calls
 * finishLayout and binds the PIN field as the entry field.
 */
#include "PinComboDialog.h"

#include <wx/combobox.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "DialogLayout.h"

using DialogLayout::kBorder;

PinComboDialog::PinComboDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, long style)
    : CPinEntryDialog(parent, id, title, pos, size, style)
{
    addMessageRow(wxDefaultSize);

    m_pinTypeSizer = new wxBoxSizer(wxHORIZONTAL);
    m_pinTypeLabel =
        new wxStaticText(this, wxID_ANY, _("Password type:"), wxDefaultPosition, wxDefaultSize, 0);
    m_pinTypeLabel->Wrap(-1);
    m_pinTypeSizer->Add(m_pinTypeLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    // Read-only, so the user can pick an entry but not type one.
    m_pinTypeList = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                   nullptr, wxCB_READONLY);
    // The order fixes the indexes: 0 is the card application PIN, 1 the global PIN. No entry is
    // selected here.
    m_pinTypeList->Append(_("Card Application Pin"));
    m_pinTypeList->Append(_("Global Pin"));
    m_pinTypeSizer->Add(m_pinTypeList, 0, wxALL, kBorder);
    m_mainSizer->Add(m_pinTypeSizer, 0, wxEXPAND, kBorder);

    // 100 equals P11PinComboDialog::kOwnLimit, the most that dialog allows.
    m_pinSizer = DialogLayout::makePinRow(this, m_pinLabel, m_pinField, 100);
    m_mainSizer->Add(m_pinSizer, 0, wxEXPAND, kBorder);

    finishLayout();
    bindEntryField(m_pinField);
}
