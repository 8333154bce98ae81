#include "BioDialog.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "DialogLayout.h"

using DialogLayout::kBorder;

BioDialog::BioDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                     const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    m_mainSizer = new wxBoxSizer(wxVERTICAL);

    m_instruction = new wxStaticText(this, wxID_ANY, _("Please swipe your finger across the sensor."),
                                     wxDefaultPosition, wxDefaultSize, wxALIGN_CENTER_HORIZONTAL);
    m_instruction->Wrap(-1);
    m_mainSizer->Add(m_instruction, 0, wxALL | wxEXPAND, kBorder);

    m_triesSizer = DialogLayout::makeTriesRow(this, m_triesLabel, m_triesValue);
    m_mainSizer->Add(m_triesSizer, 0, wxEXPAND, kBorder);

    DialogLayout::finish(this, m_mainSizer);
}
