#ifndef VELKA_P11PINCOMBODIALOG_H
#define VELKA_P11PINCOMBODIALOG_H

#include "PinComboDialog.h"

// The PIN dialog of a request that also asks which PIN it is.
class P11PinComboDialog : public PinComboDialog
{
public:
    static constexpr unsigned long kOwnLimit = 100;

    P11PinComboDialog(const wxString& title, const wxString& message, const wxString& pinTypeLabel,
                      const wxString& pinLabel, long triesLeft, long minLength, long maxLength,
                      const wxString& cancelLabel, const wxString& triesLabel);

    void OnKey(wxKeyEvent& event) override;
    void HandlePinValueChange(wxCommandEvent& event) override;

    bool isEntryValid() const;
    bool isTriesRowShown() const;

private:
    long m_minLength;
    long m_maxLength;
};

#endif
