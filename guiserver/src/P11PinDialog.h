#ifndef VELKA_P11PINDIALOG_H
#define VELKA_P11PINDIALOG_H

#include "CP11EntryDialog.h"
#include "PinDialog.h"

// The PIN (or pairing-code) dialog of a request: OK only while the PIN has
// at least the minimum length.
class P11PinDialog : public CP11EntryDialog<PinDialog>
{
public:
    static constexpr unsigned long kOwnLimit = 128;

    P11PinDialog(const wxString& title, const wxString& message, const wxString& pinLabel, long triesLeft,
                 long minLength, long maxLength, const wxString& cancelLabel, const wxString& triesLabel);

    bool isEntryValid() const;

protected:
    bool isEntryComplete() const override { return isEntryValid(); }
};

#endif
