#ifndef VELKA_BIODIALOG_H
#define VELKA_BIODIALOG_H

#include "CPinNoticeDialog.h"

// Layout of the notice shown while a finger is read on the sensor.
class BioDialog : public CPinNoticeDialog
{
public:
    BioDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
              long style);
};

#endif
