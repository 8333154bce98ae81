#ifndef VELKA_PINPADDIALOG_H
#define VELKA_PINPADDIALOG_H

#include "CPinNoticeDialog.h"

// Layout of the notice shown while the PIN is typed on the reader's keypad.
class PinPadDialog : public CPinNoticeDialog
{
public:
    PinPadDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                 const wxSize& size, long style);
};

#endif
