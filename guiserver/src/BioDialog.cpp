/*
 * Supplies only the translated finger instruction and leaves the whole layout to the
 * CPinNoticeDialog constructor.
 */
#include "BioDialog.h"

#include <wx/intl.h>

BioDialog::BioDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                     const wxSize& size, long style)
    : CPinNoticeDialog(parent, id, title, pos, size, style, _("Please swipe your finger across the sensor."))
{
}
