#include "P11PinPadDialog.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "PinRules.h"

P11PinPadDialog::P11PinPadDialog(const wxString& title, const wxString& message, long triesLeft)
    : PinPadDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(360, 89), wxCAPTION | wxSTAY_ON_TOP)
{
    m_instruction->SetLabel(message);
    if (triesLeft == -1)
        m_mainSizer->Hide(m_triesSizer, true);
    else
        m_triesValue->SetLabel(PinRules::triesText(triesLeft));
    // Escape would otherwise look for a Cancel or OK button to press.
    SetEscapeId(wxID_NONE);
    Bind(wxEVT_CLOSE_WINDOW, &P11PinPadDialog::onClose, this);

    m_mainSizer->Layout();
    Fit();
    Layout();
    Centre(wxBOTH);
    SetFocus();
}

bool P11PinPadDialog::isTriesRowShown() const
{
    return m_mainSizer->IsShown(m_triesSizer);
}

void P11PinPadDialog::onClose(wxCloseEvent& event)
{
    if (event.CanVeto())
        event.Veto();
    else
        event.Skip();
}
