#include "PinDialog.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "DialogLayout.h"

using DialogLayout::kBorder;

PinDialog::PinDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                     const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    m_mainSizer = new wxBoxSizer(wxVERTICAL);

    m_messageSizer = new wxBoxSizer(wxHORIZONTAL);
    m_message = DialogLayout::makeMessage(this, wxSize(360, -1));
    m_messageSizer->Add(m_message, 1, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    m_mainSizer->Add(m_messageSizer, 0, wxEXPAND, kBorder);

    m_pinSizer = new wxBoxSizer(wxHORIZONTAL);
    m_pinLabel = new wxStaticText(this, wxID_ANY, _("User PIN :"), wxDefaultPosition, wxDefaultSize, 0);
    m_pinLabel->Wrap(-1);
    m_pinSizer->Add(m_pinLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    m_pinField = DialogLayout::makePinField(this, 128);
    m_pinSizer->Add(m_pinField, 1, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    m_mainSizer->Add(m_pinSizer, 0, wxEXPAND, kBorder);

    m_triesSizer = DialogLayout::makeTriesRow(this, m_triesLabel, m_triesValue);
    m_mainSizer->Add(m_triesSizer, 0, wxEXPAND, kBorder);

    m_buttonSizer = DialogLayout::makeButtonRow(this, m_okButton, m_cancelButton);
    m_mainSizer->Add(m_buttonSizer, 0, wxALIGN_RIGHT, kBorder);

    DialogLayout::finish(this, m_mainSizer);

    // Under GTK the focused field keeps its key events, so it is bound too.
    Bind(wxEVT_KEY_UP, &PinDialog::OnKey, this);
    m_pinField->Bind(wxEVT_KEY_UP, &PinDialog::OnKey, this);
    m_pinField->Bind(wxEVT_TEXT, &PinDialog::HandlePinValueChange, this);
}

PinDialog::~PinDialog()
{
    Unbind(wxEVT_KEY_UP, &PinDialog::OnKey, this);
    m_pinField->Unbind(wxEVT_KEY_UP, &PinDialog::OnKey, this);
    m_pinField->Unbind(wxEVT_TEXT, &PinDialog::HandlePinValueChange, this);
}

void PinDialog::OnKey(wxKeyEvent& event)
{
    event.Skip();
}

void PinDialog::HandlePinValueChange(wxCommandEvent& event)
{
    event.Skip();
}
