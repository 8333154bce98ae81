/*
 * Puts a test's hands on a real dialog whose modal run blocks the calling thread. A timer polls
 * during the run and lets the hands act once the dialog is up; what happened goes into a record
 * shared with the test. The worker's end is passed on to the dialog and then flagged under m_lock,
 * where awaitWorkerEnd waits for it.
 */
#include "HandledPanel.h"

#include <wx/gauge.h>
#include <wx/textctrl.h>

#include <chrono>

#include "CallbackTimer.h"
#include "gui/GuiTestSupport.h"

namespace pennontest
{

HandledPanel::HandledPanel(std::unique_ptr<PINDialog> dialog, Hands hands,
                           std::shared_ptr<ScreenPanelRecord> record)
    : m_dialog(std::move(dialog)), m_hands(std::move(hands)), m_record(std::move(record))
{
}

bool HandledPanel::runModal()
{
    if (m_hands.beforeRun)
        m_hands.beforeRun();
    bool ran = false;
    CallbackTimer timer(
        [&]
        {
            if (!ran && m_dialog->IsModal() && m_dialog->IsShownOnScreen())
            {
                // Set before the hands act, since events handled meanwhile can fire the timer
                // again.
                ran = true;
                guitest::settle();
                if (m_hands.onScreen)
                    m_hands.onScreen(*m_dialog);
            }
        });
    timer.Start(10);
    const bool stopped = m_dialog->runModal();
    timer.Stop();
    // A dialog without a progress bar leaves countdownLeft at -1.
    if (m_dialog->progressBar() != nullptr)
        m_record->countdownLeft = m_dialog->progressBar()->GetValue();
    m_record->runEnded = true;
    return stopped;
}

SecretPin HandledPanel::takePin()
{
    SecretPin pin = m_dialog->takePin();
    m_record->fieldEmptied = m_dialog->pinField()->GetValue().empty();
    return pin;
}

void HandledPanel::endFromWorker(bool abort)
{
    m_dialog->endFromWorker(abort);
    std::lock_guard<std::mutex> hold(m_lock);
    m_workerEnded = true;
    m_change.notify_all();
}

bool HandledPanel::awaitWorkerEnd(int milliseconds)
{
    std::unique_lock<std::mutex> hold(m_lock);
    return m_change.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return m_workerEnded; });
}

} // namespace pennontest
