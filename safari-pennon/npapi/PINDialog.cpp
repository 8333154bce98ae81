/*
 * Shows one modal panel that either takes a typed PIN or counts down while a pin-pad reader
 * collects it. create() makes the window and then its controls, and the setters fill in texts and
 * the minimum length before runModal() blocks. The run ends through EndModal() from a button, from
 * the countdown reaching zero or from a worker thread. The worker never touches the window itself:
 * it stores its answer in an atomic and queues a call for the GUI thread. After a run that ended
 * with OK, takePin() moves the typed text out and empties the field.
 */
#include "npapi/PINDialog.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <openssl/crypto.h>

#include "common/Translations.h"
#include "npapi/PanelText.h"

namespace
{

wxString fromUtf8(const std::string& text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

// Overwrites the characters a wxString holds before it lets them go.
void wipe(wxString& text)
{
    for (wxString::iterator it = text.begin(); it != text.end(); ++it)
        *it = wxT('\0');
    text.clear();
}

// OPENSSL_cleanse is used because the compiler may not drop it, as it could a plain overwrite of
// memory about to be released.
void wipeText(std::wstring& text)
{
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size() * sizeof(wchar_t));
    text.clear();
}

} // namespace

// The window is made in two steps so that a failed Create() can be answered with null. build()
// must come after it, since the controls need an existing parent window.
std::unique_ptr<PINDialog> PINDialog::create(const std::string& prompt, bool pinpad, int tickMs)
{
    std::unique_ptr<PINDialog> dialog(new PINDialog(pinpad, tickMs));
    if (!dialog->Create(nullptr, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                        wxDEFAULT_DIALOG_STYLE))
        return nullptr;
    dialog->build(prompt);
    return dialog;
}

PINDialog::PINDialog(bool pinpad, int tickMs) : m_pinpad(pinpad), m_tickMs(tickMs), m_timer(this) {}

// The child controls still exist here, because the wxDialog base destroys them only after this
// body, so a PIN that was never taken can still be cleared from the field.
PINDialog::~PINDialog()
{
    m_timer.Stop();
    if (m_pinField != nullptr)
    {
        wxString left = m_pinField->GetValue();
        m_pinField->ChangeValue(wxString());
        wipe(left);
    }
}

void PINDialog::build(const std::string& prompt)
{
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    m_originLabel = new wxStaticText(this, wxID_ANY, wxString());
    m_nameLabel = new wxStaticText(this, wxID_ANY, wxString());
    m_pinFieldLabel = new wxStaticText(this, wxID_ANY, wxString());
    // SetLabelText shows an ampersand as it is, where SetLabel would read it as a shortcut mark.
    // The name, message and origin labels are set the same way.
    m_pinFieldLabel->SetLabelText(fromUtf8(prompt));
    m_messageField = new wxStaticText(this, wxID_ANY, wxString());
    column->Add(m_originLabel, 0, wxALL | wxEXPAND, 8);
    column->Add(m_nameLabel, 0, wxLEFT | wxRIGHT | wxEXPAND, 8);
    column->Add(m_pinFieldLabel, 0, wxALL | wxEXPAND, 8);
    if (m_pinpad)
    {
        // The bar's range equals the countdown's start, so its value is also the number of ticks
        // left; handleTimerTick keeps no counter of its own.
        m_progressBar = new wxGauge(this, wxID_ANY, kCountdownStart, wxDefaultPosition, wxSize(320, -1));
        m_progressBar->SetValue(kCountdownStart);
        column->Add(m_progressBar, 0, wxLEFT | wxRIGHT | wxEXPAND, 8);
        Bind(wxEVT_TIMER, &PINDialog::handleTimerTick, this, m_timer.GetId());
    }
    else
    {
        m_pinField =
            new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(320, -1), wxTE_PASSWORD);
        column->Add(m_pinField, 0, wxLEFT | wxRIGHT | wxEXPAND, 8);
        m_pinField->Bind(wxEVT_TEXT, &PINDialog::controlTextDidChange, this);
    }
    column->Add(m_messageField, 0, wxALL | wxEXPAND, 8);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    m_cancelButton = new wxButton(this, wxID_CANCEL, fromUtf8(Translations::translate("cancel")));
    m_cancelButton->Bind(wxEVT_BUTTON, &PINDialog::cancelClicked, this);
    buttons->Add(m_cancelButton, 0, wxALL, 8);
    if (!m_pinpad)
    {
        // The panel's own word, as on the platform: not translated.
        m_okButton = new wxButton(this, wxID_OK, wxT("OK"));
        m_okButton->Bind(wxEVT_BUTTON, &PINDialog::okClicked, this);
        m_okButton->SetDefault();
        buttons->Add(m_okButton, 0, wxALL, 8);
    }
    column->Add(buttons, 0, wxEXPAND);
    // Escape counts as pressing Cancel, so it ends the run as an abort too.
    SetEscapeId(wxID_CANCEL);
    SetSizerAndFit(column);
}

void PINDialog::setMinPinLen(unsigned long minPinLen)
{
    // The OK button and the PIN field are built in the same branch, so a non-null button proves
    // the field is there. With a minimum of 4 and an empty field, OK starts disabled.
    m_minPinLen = minPinLen;
    if (m_okButton != nullptr)
        m_okButton->Enable(paneltext::utf16Length(m_pinField->GetValue().ToStdWstring()) >= m_minPinLen);
}

void PINDialog::setName(const std::string& commonName)
{
    m_nameLabel->SetLabelText(fromUtf8(commonName));
    Fit();
}

void PINDialog::setMessage(const std::string& message)
{
    m_messageField->SetLabelText(fromUtf8(message));
    Fit();
}

void PINDialog::setOrigin(const std::string& origin)
{
    m_originLabel->SetLabelText(fromUtf8(paneltext::oneLine(origin)));
    Fit();
}

void PINDialog::startCountdown()
{
    // A PIN panel has no bar, so the call does nothing there.
    if (m_progressBar != nullptr)
    {
        m_progressBar->SetValue(kCountdownStart);
        m_timer.Start(m_tickMs);
    }
}

bool PINDialog::runModal()
{
    // An end the worker asked for before the modal loop runs is applied
    // once it does.
    CallAfter(&PINDialog::applyWorkerEnd);
    CentreOnScreen();
    Raise();
    const int answer = ShowModal();
    Hide();
    // The button handlers end the run without stopping the countdown, so it is stopped here for
    // each way out.
    m_timer.Stop();
    return answer == wxID_OK;
}

SecretPin PINDialog::takePin()
{
    if (m_pinField == nullptr)
        return SecretPin();
    wxString text = m_pinField->GetValue();
    m_pinField->ChangeValue(wxString());
    // The conversion buffer is a further copy of the PIN, so it is cleansed once SecretPin has
    // taken its own.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    SecretPin pin(utf8.data(), utf8.length());
    OPENSSL_cleanse(const_cast<char*>(utf8.data()), utf8.length());
    wipe(text);
    return pin;
}

void PINDialog::endFromWorker(bool abort)
{
    // The answer is stored before the call is queued, so the handler finds it whenever it runs. It
    // is not reset afterwards, which ties a dialog to one attempt.
    m_workerEnd = abort ? ABORT : STOP;
    CallAfter(&PINDialog::applyWorkerEnd);
}

void PINDialog::applyWorkerEnd()
{
    const int end = m_workerEnd.load();
    // Both endFromWorker() and runModal() queue this, so it may run with no answer yet, or before
    // or after the modal loop. In those cases it must leave the dialog alone, since EndModal() is
    // valid only during a modal run.
    if (end == NO_END || !IsModal())
        return;
    m_timer.Stop();
    EndModal(end == ABORT ? wxID_CANCEL : wxID_OK);
}

void PINDialog::controlTextDidChange(wxCommandEvent&)
{
    wxString text = m_pinField->GetValue();
    std::wstring typed = text.ToStdWstring();
    std::wstring digits = paneltext::digitsOnly(typed);
    // Typing "12a4" puts "124" back, which with a minimum of 4 keeps OK disabled. ChangeValue
    // sends no text event, so this handler does not call itself again.
    if (digits != typed)
    {
        wxString kept(digits);
        m_pinField->ChangeValue(kept);
        m_pinField->SetInsertionPointEnd();
        wipe(kept);
    }
    const bool enable = paneltext::utf16Length(digits) >= m_minPinLen;
    wipe(text);
    wipeText(typed);
    wipeText(digits);
    if (enable != m_okButton->IsEnabled())
        m_okButton->Enable(enable);
}

void PINDialog::handleTimerTick(wxTimerEvent&)
{
    // From 30, the thirtieth tick brings the value to 0, stops the timer and ends the run as
    // Cancel does.
    const int value = m_progressBar->GetValue() - 1;
    m_progressBar->SetValue(value > 0 ? value : 0);
    if (value <= 0)
    {
        m_timer.Stop();
        if (IsModal())
            EndModal(wxID_CANCEL);
    }
}

void PINDialog::okClicked(wxCommandEvent&)
{
    if (IsModal())
        EndModal(wxID_OK);
}

void PINDialog::cancelClicked(wxCommandEvent&)
{
    if (IsModal())
        EndModal(wxID_CANCEL);
}
