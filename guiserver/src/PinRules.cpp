/*
 * Small stateless helpers that turn requested PIN lengths into usable ones, measure a field,
 * recognise the accept keys and format the tries count.
 */
#include "PinRules.h"

#include <wx/event.h>
#include <wx/textctrl.h>

namespace PinRules
{

long minimumLength(long requested)
{
    return requested < 1 ? 1 : requested;
}

unsigned long fieldLimit(long requested, unsigned long ownLimit)
{
    // Zero and negative values count as no request, and testing them first keeps the cast to
    // unsigned from turning -1 into a huge number.
    if (requested <= 0)
        return ownLimit;
    return static_cast<unsigned long>(requested) < ownLimit ? static_cast<unsigned long>(requested)
                                                            : ownLimit;
}

long length(const wxTextCtrl* field)
{
    return static_cast<long>(field->GetValue().length());
}

bool isAcceptKey(const wxKeyEvent& event)
{
    int code = event.GetKeyCode();
    return code == WXK_RETURN || code == WXK_NUMPAD_ENTER;
}

wxString triesText(long triesLeft)
{
    return wxString::Format(wxT("%ld"), triesLeft);
}

} // namespace PinRules
