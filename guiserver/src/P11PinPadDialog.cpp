#include "P11PinPadDialog.h"

#include <wx/stattext.h>

P11PinPadDialog::P11PinPadDialog(const wxString& title, const wxString& message, long triesLeft)
    : PinPadDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(360, 89), wxCAPTION | wxSTAY_ON_TOP)
{
    m_instruction->SetLabel(message);
    setTriesLeft(triesLeft);
    // Escape would otherwise look for a Cancel or OK button to press.
    SetEscapeId(wxID_NONE);
    Bind(wxEVT_CLOSE_WINDOW, &P11PinPadDialog::onClose, this);

    refit();
    SetFocus();
}

void P11PinPadDialog::onClose(wxCloseEvent& event)
{
    if (event.CanVeto())
        event.Veto();
    else
        event.Skip();
}
