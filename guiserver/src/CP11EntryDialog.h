#ifndef VELKA_CP11ENTRYDIALOG_H
#define VELKA_CP11ENTRYDIALOG_H

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/stattext.h>

#include "PinRules.h"

// What the request dialogs that a PIN is typed into share, over any of the
// entry layouts: they stay on top, and OK and Enter answer only while the
// entry is valid.
template <class TLayout> class CP11EntryDialog : public TLayout
{
public:
    void OnKey(wxKeyEvent& event) override
    {
        if (PinRules::isAcceptKey(event) && isEntryComplete())
        {
            this->EndModal(wxID_OK);
            return;
        }
        event.Skip();
    }

    void HandlePinValueChange(wxCommandEvent&) override { this->m_okButton->Enable(isEntryComplete()); }

protected:
    CP11EntryDialog(const wxString& title, const wxSize& size, long minLength, long maxLength)
        : TLayout(nullptr, wxID_ANY, title, wxDefaultPosition, size,
                  wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU),
          m_minLength(PinRules::minimumLength(minLength)), m_maxLength(maxLength)
    {
    }

    // The labels every request gives.
    void showRequest(const wxString& message, const wxString& cancelLabel, long triesLeft)
    {
        this->m_message->SetLabel(message);
        this->m_cancelButton->SetLabel(cancelLabel);
        this->setTriesLeft(triesLeft);
    }

    virtual bool isEntryComplete() const = 0;

    long m_minLength;
    long m_maxLength;
};

#endif
