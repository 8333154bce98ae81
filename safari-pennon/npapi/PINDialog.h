#ifndef PENNON_PINDIALOG_H
#define PENNON_PINDIALOG_H

#include <wx/dialog.h>
#include <wx/timer.h>

#include <atomic>
#include <memory>
#include <string>

#include "npapi/IPinPanel.h"

class wxButton;
class wxGauge;
class wxStaticText;
class wxTextCtrl;

// The PIN panel (a PIN field and OK) or the pin-pad panel (a countdown bar),
// built in code. The worker's end reaches the modal run through the
// event queue.
class PINDialog : public wxDialog, public IPinPanel
{
public:
    // The panel with its prompt, null when it cannot be made. tickMs is the
    // countdown's step.
    static std::unique_ptr<PINDialog> create(const std::string& prompt, bool pinpad, int tickMs);
    ~PINDialog() override;

    void setMinPinLen(unsigned long minPinLen) override;
    void setName(const std::string& commonName) override;
    void setMessage(const std::string& message) override;
    void setOrigin(const std::string& origin) override;
    void startCountdown() override;
    bool runModal() override;
    SecretPin takePin() override;
    void endFromWorker(bool abort) override;

    wxTextCtrl* pinField() const { return m_pinField; }
    wxButton* okButton() const { return m_okButton; }
    wxButton* cancelButton() const { return m_cancelButton; }
    wxGauge* progressBar() const { return m_progressBar; }

private:
    PINDialog(bool pinpad, int tickMs);
    void build(const std::string& prompt);
    void controlTextDidChange(wxCommandEvent& event);
    void handleTimerTick(wxTimerEvent& event);
    void okClicked(wxCommandEvent& event);
    void cancelClicked(wxCommandEvent& event);
    void applyWorkerEnd();

    enum WorkerEnd
    {
        NO_END,
        STOP,
        ABORT
    };

    const bool m_pinpad;
    const int m_tickMs;
    unsigned long m_minPinLen = 0;
    wxStaticText* m_nameLabel = nullptr;
    wxStaticText* m_messageField = nullptr;
    wxStaticText* m_pinFieldLabel = nullptr;
    wxStaticText* m_originLabel = nullptr;
    wxTextCtrl* m_pinField = nullptr;
    wxGauge* m_progressBar = nullptr;
    wxButton* m_okButton = nullptr;
    wxButton* m_cancelButton = nullptr;
    wxTimer m_timer;
    std::atomic<int> m_workerEnd{NO_END};
};

#endif
