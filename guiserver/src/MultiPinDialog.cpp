/*
 * Builds the change-PIN layout in one pass: the message row, a grid with a label and a field in
 * each of three rows, then the finishing step of the base class. The grid fills row by row, so the
 * order of the gridLabel and gridField calls decides where each lands. The fields are bound as
 * entry fields last, in one loop.
 */
#include "MultiPinDialog.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "DialogLayout.h"

using DialogLayout::kBorder;

namespace
{

wxStaticText* gridLabel(wxWindow* parent, wxFlexGridSizer* grid, const wxString& text)
{
    wxStaticText* label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0);
    label->Wrap(-1);
    grid->Add(label, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    return label;
}

wxTextCtrl* gridField(wxWindow* parent, wxFlexGridSizer* grid)
{
    // 128 equals P11MultiPinDialog::kOwnLimit; that dialog lowers the limit when a request asks
    // for less.
    wxTextCtrl* field = DialogLayout::makePinField(parent, 128);
    // Expanding fills the cell both ways, so no vertical centring is needed.
    grid->Add(field, 0, wxALL | wxEXPAND, kBorder);
    return field;
}

} // namespace

MultiPinDialog::MultiPinDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, long style)
    : CPinEntryDialog(parent, id, title, pos, size, style)
{
    addMessageRow(wxDefaultSize);

    // Items count from 0 in the order they are added, and P11MultiPinDialog hides items 0 and 1 as
    // the old-PIN row, so that pair must stay first.
    m_pinGrid = new wxFlexGridSizer(3, 2, 0, 0);
    // Column 1 holds the fields and takes the spare width.
    m_pinGrid->AddGrowableCol(1);
    m_pinGrid->SetFlexibleDirection(wxHORIZONTAL);
    m_pinGrid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    m_oldPinLabel = gridLabel(this, m_pinGrid, _("Old PIN : "));
    m_oldPinField = gridField(this, m_pinGrid);
    m_newPinLabel = gridLabel(this, m_pinGrid, _("New PIN : "));
    m_newPinField = gridField(this, m_pinGrid);
    m_confirmPinLabel = gridLabel(this, m_pinGrid, _("Confirm New PIN : "));
    m_confirmPinField = gridField(this, m_pinGrid);
    m_mainSizer->Add(m_pinGrid, 0, wxEXPAND, kBorder);

    finishLayout();
    for (wxTextCtrl* field : {m_oldPinField, m_newPinField, m_confirmPinField})
        bindEntryField(field);
}
