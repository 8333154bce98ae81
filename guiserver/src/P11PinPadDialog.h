#ifndef VELKA_P11PINPADDIALOG_H
#define VELKA_P11PINPADDIALOG_H

#include "PinPadDialog.h"

class wxCloseEvent;

// The pin-pad notice of a request. Nobody but the server ends it: it has no
// button, and Escape and close requests are ignored.
class P11PinPadDialog : public PinPadDialog
{
public:
    P11PinPadDialog(const wxString& title, const wxString& message, long triesLeft);

private:
    void onClose(wxCloseEvent& event);
};

#endif
