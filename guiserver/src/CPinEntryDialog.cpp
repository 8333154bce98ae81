/*
 * Assembles a PIN entry dialog from steps its subclasses call in order: addMessageRow, then their
 * own fields, each passed to bindEntryField, then finishLayout for tries and buttons. Key releases
 * and edits from bound fields reach the virtual OnKey and HandlePinValueChange, where a subclass
 * decides what they do.
 */
#include "CPinEntryDialog.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "DialogLayout.h"

using DialogLayout::kBorder;

CPinEntryDialog::CPinEntryDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                 const wxSize& size, long style)
    : CPinDialogBase(parent, id, title, pos, size, style), m_messageSizer(nullptr), m_message(nullptr),
      m_buttonSizer(nullptr), m_okButton(nullptr), m_cancelButton(nullptr)
{
    Bind(wxEVT_KEY_UP, &CPinEntryDialog::OnKey, this);
}

CPinEntryDialog::~CPinEntryDialog()
{
    // The base class destroys the child windows after this body, so the fields still exist here,
    // and unbinding keeps them from calling into a partly destroyed object.
    Unbind(wxEVT_KEY_UP, &CPinEntryDialog::OnKey, this);
    for (wxTextCtrl* field : m_entryFields)
    {
        field->Unbind(wxEVT_KEY_UP, &CPinEntryDialog::OnKey, this);
        field->Unbind(wxEVT_TEXT, &CPinEntryDialog::HandlePinValueChange, this);
    }
}

void CPinEntryDialog::OnKey(wxKeyEvent& event)
{
    // Skip passes the event on, so the default hook leaves the toolkit's own handling in place.
    event.Skip();
}

void CPinEntryDialog::HandlePinValueChange(wxCommandEvent& event)
{
    event.Skip();
}

void CPinEntryDialog::addMessageRow(const wxSize& size)
{
    m_messageSizer = new wxBoxSizer(wxHORIZONTAL);
    m_message = DialogLayout::makeMessage(this, size);
    m_messageSizer->Add(m_message, 1, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    m_mainSizer->Add(m_messageSizer, 0, wxEXPAND, kBorder);
}

void CPinEntryDialog::finishLayout()
{
    addTriesRow();
    m_buttonSizer = DialogLayout::makeButtonRow(this, m_okButton, m_cancelButton);
    m_mainSizer->Add(m_buttonSizer, 0, wxALIGN_RIGHT, kBorder);
    DialogLayout::finish(this, m_mainSizer);
}

void CPinEntryDialog::bindEntryField(wxTextCtrl* field)
{
    field->Bind(wxEVT_KEY_UP, &CPinEntryDialog::OnKey, this);
    field->Bind(wxEVT_TEXT, &CPinEntryDialog::HandlePinValueChange, this);
    m_entryFields.push_back(field);
}
