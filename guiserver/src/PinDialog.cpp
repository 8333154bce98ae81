/*
 * Stacks the message row and a PIN row limited to 128 characters in the main sizer, then finishes
 * the layout and binds the field.
 */
#include "PinDialog.h"

#include <wx/sizer.h>

#include "DialogLayout.h"

using DialogLayout::kBorder;

PinDialog::PinDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                     const wxSize& size, long style)
    : CPinEntryDialog(parent, id, title, pos, size, style)
{
    addMessageRow(wxSize(360, -1));

    m_pinSizer = DialogLayout::makePinRow(this, m_pinLabel, m_pinField, 128);
    m_mainSizer->Add(m_pinSizer, 0, wxEXPAND, kBorder);

    finishLayout();
    bindEntryField(m_pinField);
}
