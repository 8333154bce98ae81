/*
 * Fits the change-PIN layout to one request: field limits, labels and an old-PIN row that
 * disappears when its label is empty. isPINEntryOK then judges the entry by the rows the
 * constructor left visible.
 */
#include "P11MultiPinDialog.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "PinRules.h"

P11MultiPinDialog::P11MultiPinDialog(const wxString& title, const wxString& message,
                                     const wxString& oldPinLabel, const wxString& newPinLabel,
                                     const wxString& confirmLabel, long triesLeft, long minLength,
                                     long maxLength, const wxString& cancelLabel)
    : CP11EntryDialog(title, wxSize(360, 220), minLength, maxLength), m_oldPinHidden(false)
{
    // With kOwnLimit at 128, an m_maxLength of 8 gives 8, while 0 or 300 gives 128.
    unsigned long limit = PinRules::fieldLimit(m_maxLength, kOwnLimit);
    for (wxTextCtrl* field : {m_oldPinField, m_newPinField, m_confirmPinField})
        field->SetMaxLength(limit);
    if (!oldPinLabel.empty())
    {
        m_oldPinLabel->SetLabel(oldPinLabel);
    }
    else
    {
        // Items 0 and 1 are the old-PIN label and field, the first pair added to the grid.
        m_pinGrid->Hide(static_cast<size_t>(0));
        m_pinGrid->Hide(static_cast<size_t>(1));
        m_oldPinHidden = true;
        m_pinGrid->Layout();
    }
    m_newPinLabel->SetLabel(newPinLabel);
    m_confirmPinLabel->SetLabel(confirmLabel);
    showRequest(message, cancelLabel, triesLeft);
    refit();
    if (m_oldPinHidden)
        m_newPinField->SetFocus();
    else
        m_oldPinField->SetFocus();
}

bool P11MultiPinDialog::isPINEntryOK() const
{
    // The user cannot fill a hidden old PIN, so its length is not tested.
    bool oldOk = m_oldPinHidden || PinRules::length(m_oldPinField) >= m_minLength;
    bool newOk = PinRules::length(m_newPinField) >= m_minLength;
    // The confirmation needs no length test of its own, since it must equal the new PIN.
    return oldOk && newOk && m_newPinField->GetValue() == m_confirmPinField->GetValue();
}
