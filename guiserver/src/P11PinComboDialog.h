#ifndef VELKA_P11PINCOMBODIALOG_H
#define VELKA_P11PINCOMBODIALOG_H

#include "CP11EntryDialog.h"
#include "PinComboDialog.h"

// The PIN dialog of a request that also asks which PIN it is.
class P11PinComboDialog : public CP11EntryDialog<PinComboDialog>
{
public:
    static constexpr unsigned long kOwnLimit = 100;

    P11PinComboDialog(const wxString& title, const wxString& message, const wxString& pinTypeLabel,
                      const wxString& pinLabel, long triesLeft, long minLength, long maxLength,
                      const wxString& cancelLabel, const wxString& triesLabel);

    bool isEntryValid() const;

protected:
    bool isEntryComplete() const override { return isEntryValid(); }
};

#endif
