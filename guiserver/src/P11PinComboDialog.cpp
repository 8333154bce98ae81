#include "P11PinComboDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "PinRules.h"

P11PinComboDialog::P11PinComboDialog(const wxString& title, const wxString& message,
                                     const wxString& pinTypeLabel, const wxString& pinLabel, long triesLeft,
                                     long minLength, long maxLength, const wxString& cancelLabel,
                                     const wxString& triesLabel)
    : PinComboDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(360, 189),
                     wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU),
      m_minLength(PinRules::minimumLength(minLength)), m_maxLength(maxLength)
{
    m_triesLabel->SetLabel(triesLabel);
    m_cancelButton->SetLabel(cancelLabel);
    m_pinField->SetMaxLength(PinRules::fieldLimit(m_maxLength, kOwnLimit));
    m_pinTypeLabel->SetLabel(pinTypeLabel);
    m_pinLabel->SetLabel(pinLabel);
    m_message->SetLabel(message);
    if (triesLeft == -1)
        m_mainSizer->Hide(m_triesSizer, true);
    else
        m_triesValue->SetLabel(PinRules::triesText(triesLeft));

    m_mainSizer->Layout();
    Fit();
    Layout();
    Centre(wxBOTH);
    m_pinField->SetFocus();
}

bool P11PinComboDialog::isEntryValid() const
{
    return PinRules::length(m_pinField) >= m_minLength;
}

bool P11PinComboDialog::isTriesRowShown() const
{
    return m_mainSizer->IsShown(m_triesSizer);
}

void P11PinComboDialog::OnKey(wxKeyEvent& event)
{
    if (PinRules::isAcceptKey(event) && isEntryValid())
    {
        EndModal(wxID_OK);
        return;
    }
    event.Skip();
}

void P11PinComboDialog::HandlePinValueChange(wxCommandEvent& event)
{
    m_okButton->Enable(isEntryValid());
}
