#ifndef VELKA_PINRULES_H
#define VELKA_PINRULES_H

#include <wx/string.h>

class wxTextCtrl;
class wxKeyEvent;

// Length rules the protocol dialogs share.
namespace PinRules
{

// Values below 1 count as 1.
long minimumLength(long requested);
// A requested maximum above 0 limits the field, never beyond the dialog's
// own limit: that keeps every reply within the reply buffer.
unsigned long fieldLimit(long requested, unsigned long ownLimit);
// Characters in the field.
long length(const wxTextCtrl* field);
// Return or keypad Enter.
bool isAcceptKey(const wxKeyEvent& event);
// "-1" hides the tries row; anything else is shown.
wxString triesText(long triesLeft);

} // namespace PinRules

#endif
