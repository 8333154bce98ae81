/*
 * Fits the PIN layout with a type list to one request by setting its labels, field limit and
 * tries, then puts the focus in the PIN field.
 */
#include "P11PinComboDialog.h"

#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "PinRules.h"

P11PinComboDialog::P11PinComboDialog(const wxString& title, const wxString& message,
                                     const wxString& pinTypeLabel, const wxString& pinLabel, long triesLeft,
                                     long minLength, long maxLength, const wxString& cancelLabel,
                                     const wxString& triesLabel)
    : CP11EntryDialog(title, wxSize(360, 189), minLength, maxLength)
{
    m_triesLabel->SetLabel(triesLabel);
    // kOwnLimit is 100, so an m_maxLength of 12 gives 12, and 0 or 200 gives 100.
    m_pinField->SetMaxLength(PinRules::fieldLimit(m_maxLength, kOwnLimit));
    m_pinTypeLabel->SetLabel(pinTypeLabel);
    m_pinLabel->SetLabel(pinLabel);
    showRequest(message, cancelLabel, triesLeft);
    refit();
    m_pinField->SetFocus();
}

bool P11PinComboDialog::isEntryValid() const
{
    // The PIN type chosen in the list plays no part here.
    return PinRules::length(m_pinField) >= m_minLength;
}
