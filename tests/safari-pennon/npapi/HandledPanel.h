#ifndef PENNON_TEST_HANDLEDPANEL_H
#define PENNON_TEST_HANDLEDPANEL_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "npapi/IPinPanel.h"
#include "npapi/PINDialog.h"

namespace pennontest
{

// What the test's hands do at a real panel: beforeRun runs before the
// modal run begins, onScreen once the panel is shown modally.
struct Hands
{
    std::function<void(PINDialog&)> onScreen;
    std::function<void()> beforeRun;
};

// What a real panel did; outlives the panel.
struct ScreenPanelRecord
{
    std::atomic<bool> runEnded{false};
    std::atomic<int> countdownLeft{-1};
    std::atomic<bool> fieldEmptied{false};
    bool pinpad = false;
};

// The real panel with the test's hands on it.
class HandledPanel : public IPinPanel
{
public:
    HandledPanel(std::unique_ptr<PINDialog> dialog, Hands hands, std::shared_ptr<ScreenPanelRecord> record);

    void setMinPinLen(unsigned long minPinLen) override { m_dialog->setMinPinLen(minPinLen); }
    void setName(const std::string& name) override { m_dialog->setName(name); }
    void setMessage(const std::string& message) override { m_dialog->setMessage(message); }
    void setOrigin(const std::string& origin) override { m_dialog->setOrigin(origin); }
    void startCountdown() override { m_dialog->startCountdown(); }
    bool runModal() override;
    SecretPin takePin() override;
    void endFromWorker(bool abort) override;

    // True once the worker has asked to end the run, within the time.
    bool awaitWorkerEnd(int milliseconds);

private:
    std::unique_ptr<PINDialog> m_dialog;
    Hands m_hands;
    std::shared_ptr<ScreenPanelRecord> m_record;
    std::mutex m_lock;
    std::condition_variable m_change;
    bool m_workerEnded = false;
};

} // namespace pennontest

#endif
