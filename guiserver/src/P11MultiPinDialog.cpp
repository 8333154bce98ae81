#include "P11MultiPinDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "PinRules.h"

P11MultiPinDialog::P11MultiPinDialog(const wxString& title, const wxString& message,
                                     const wxString& oldPinLabel, const wxString& newPinLabel,
                                     const wxString& confirmLabel, long triesLeft, long minLength,
                                     long maxLength, const wxString& cancelLabel)
    : MultiPinDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(360, 220),
                     wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU),
      m_minLength(PinRules::minimumLength(minLength)), m_maxLength(maxLength), m_oldPinHidden(false)
{
    m_cancelButton->SetLabel(cancelLabel);
    unsigned long limit = PinRules::fieldLimit(m_maxLength, kOwnLimit);
    for (wxTextCtrl* field : {m_oldPinField, m_newPinField, m_confirmPinField})
        field->SetMaxLength(limit);
    m_message->SetLabel(message);
    if (!oldPinLabel.empty())
    {
        m_oldPinLabel->SetLabel(oldPinLabel);
    }
    else
    {
        m_pinGrid->Hide(static_cast<size_t>(0));
        m_pinGrid->Hide(static_cast<size_t>(1));
        m_oldPinHidden = true;
        m_pinGrid->Layout();
    }
    m_newPinLabel->SetLabel(newPinLabel);
    m_confirmPinLabel->SetLabel(confirmLabel);
    if (triesLeft == -1)
        m_mainSizer->Hide(m_triesSizer, true);
    else
        m_triesValue->SetLabel(PinRules::triesText(triesLeft));

    m_mainSizer->Layout();
    Fit();
    Layout();
    Centre(wxBOTH);
    if (m_oldPinHidden)
        m_newPinField->SetFocus();
    else
        m_oldPinField->SetFocus();
}

bool P11MultiPinDialog::isPINEntryOK() const
{
    bool oldOk = m_oldPinHidden || PinRules::length(m_oldPinField) >= m_minLength;
    bool newOk = PinRules::length(m_newPinField) >= m_minLength;
    return oldOk && newOk && m_newPinField->GetValue() == m_confirmPinField->GetValue();
}

bool P11MultiPinDialog::isTriesRowShown() const
{
    return m_mainSizer->IsShown(m_triesSizer);
}

void P11MultiPinDialog::OnKey(wxKeyEvent& event)
{
    if (PinRules::isAcceptKey(event) && isPINEntryOK())
    {
        EndModal(wxID_OK);
        return;
    }
    event.Skip();
}

void P11MultiPinDialog::HandlePinValueChange(wxCommandEvent& event)
{
    m_okButton->Enable(isPINEntryOK());
}
