#ifndef VELKA_P11MULTIPINDIALOG_H
#define VELKA_P11MULTIPINDIALOG_H

#include "CP11EntryDialog.h"
#include "MultiPinDialog.h"

// The change-PIN dialog of a request; without an old-PIN label it asks for
// a new PIN only.
class P11MultiPinDialog : public CP11EntryDialog<MultiPinDialog>
{
public:
    static constexpr unsigned long kOwnLimit = 128;

    P11MultiPinDialog(const wxString& title, const wxString& message, const wxString& oldPinLabel,
                      const wxString& newPinLabel, const wxString& confirmLabel, long triesLeft,
                      long minLength, long maxLength, const wxString& cancelLabel);

    bool isPINEntryOK() const;
    bool isOldPinHidden() const { return m_oldPinHidden; }

protected:
    bool isEntryComplete() const override { return isPINEntryOK(); }

private:
    bool m_oldPinHidden;
};

#endif
