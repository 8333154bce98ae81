#include "MultiPinDialog.h"

#include <wx/button.h>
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
    wxTextCtrl* field = DialogLayout::makePinField(parent, 128);
    // Expanding fills the cell both ways, so no vertical centring is needed.
    grid->Add(field, 0, wxALL | wxEXPAND, kBorder);
    return field;
}

} // namespace

MultiPinDialog::MultiPinDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    m_mainSizer = new wxBoxSizer(wxVERTICAL);

    m_messageSizer = new wxBoxSizer(wxHORIZONTAL);
    m_message = DialogLayout::makeMessage(this, wxDefaultSize);
    m_messageSizer->Add(m_message, 1, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    m_mainSizer->Add(m_messageSizer, 0, wxEXPAND, kBorder);

    m_pinGrid = new wxFlexGridSizer(3, 2, 0, 0);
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

    m_triesSizer = DialogLayout::makeTriesRow(this, m_triesLabel, m_triesValue);
    m_mainSizer->Add(m_triesSizer, 0, wxEXPAND, kBorder);

    m_buttonSizer = DialogLayout::makeButtonRow(this, m_okButton, m_cancelButton);
    m_mainSizer->Add(m_buttonSizer, 0, wxALIGN_RIGHT, kBorder);

    DialogLayout::finish(this, m_mainSizer);

    Bind(wxEVT_KEY_UP, &MultiPinDialog::OnKey, this);
    for (wxTextCtrl* field : {m_oldPinField, m_newPinField, m_confirmPinField})
    {
        field->Bind(wxEVT_KEY_UP, &MultiPinDialog::OnKey, this);
        field->Bind(wxEVT_TEXT, &MultiPinDialog::HandlePinValueChange, this);
    }
}

MultiPinDialog::~MultiPinDialog()
{
    Unbind(wxEVT_KEY_UP, &MultiPinDialog::OnKey, this);
    for (wxTextCtrl* field : {m_oldPinField, m_newPinField, m_confirmPinField})
    {
        field->Unbind(wxEVT_KEY_UP, &MultiPinDialog::OnKey, this);
        field->Unbind(wxEVT_TEXT, &MultiPinDialog::HandlePinValueChange, this);
    }
}

void MultiPinDialog::OnKey(wxKeyEvent& event)
{
    event.Skip();
}

void MultiPinDialog::HandlePinValueChange(wxCommandEvent& event)
{
    event.Skip();
}
