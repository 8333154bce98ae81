/*
 * Stands in for a person at a panel without any GUI. The setters write into a shared record, and
 * runModal follows the step given at construction. The lock and condition variable come from
 * outside and must outlive the panel; they guard both the record and the worker's end, so each
 * change can wake a waiter in or outside the panel.
 */
#include "ScriptedPinPanel.h"

#include <chrono>
#include <utility>

namespace pennontest
{

namespace
{

const int kNoEnd = 0;
const int kStop = 1;
const int kAbort = 2;
// A worker that never ends the panel fails the test rather than hanging it.
const std::chrono::seconds kWorkerWait(60);

} // namespace

ScriptedPinPanel::ScriptedPinPanel(PanelStep step, int tickMs, std::shared_ptr<PanelRecord> record,
                                   std::mutex& recordLock, std::condition_variable& recordChange)
    : m_step(std::move(step)), m_tickMs(tickMs), m_record(std::move(record)), m_lock(recordLock),
      m_change(recordChange)
{
}

// Takes m_lock itself, so it must not be called with the lock held. It notifies after letting go,
// so that a woken thread can go straight on.
template <typename Change> void ScriptedPinPanel::update(Change change)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        change(*m_record);
    }
    m_change.notify_all();
}

void ScriptedPinPanel::setMinPinLen(unsigned long minPinLen)
{
    update([&](PanelRecord& r) { r.minPinLen = minPinLen; });
}

void ScriptedPinPanel::setName(const std::string& commonName)
{
    update([&](PanelRecord& r) { r.name = commonName; });
}

void ScriptedPinPanel::setMessage(const std::string& message)
{
    update([&](PanelRecord& r) { r.message = message; });
}

void ScriptedPinPanel::setOrigin(const std::string& origin)
{
    update([&](PanelRecord& r) { r.origin = origin; });
}

void ScriptedPinPanel::startCountdown()
{
    update([](PanelRecord& r) { r.countdownStarted = true; });
}

bool ScriptedPinPanel::runModal()
{
    if (m_step.beforeRun)
        m_step.beforeRun(*this);
    const bool stopped = run();
    update(
        [&](PanelRecord& r)
        {
            r.runEnded = true;
            r.stopped = stopped;
        });
    return stopped;
}

bool ScriptedPinPanel::run()
{
    switch (m_step.kind)
    {
    case PanelStep::TYPE_PIN:
        m_field = m_step.pin;
        return true;
    case PanelStep::CANCEL:
        return false;
    case PanelStep::WAIT_FOR_WORKER:
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // An end that came before the run meets the condition at once. After a timeout the value
        // is still kNoEnd, so the run returns false, as it does for an abort.
        m_change.wait_for(hold, kWorkerWait, [this] { return m_workerEnd != kNoEnd; });
        return m_workerEnd == kStop;
    }
    case PanelStep::COUNTDOWN:
    {
        std::unique_lock<std::mutex> hold(m_lock);
        for (int value = kCountdownStart; value > 0;)
        {
            // Each wait lasts one tick and gives up the lock meanwhile, so endFromWorker can get
            // in. A stop during the fourth wait returns true with ticks at 3.
            if (m_change.wait_for(hold, std::chrono::milliseconds(m_tickMs),
                                  [this] { return m_workerEnd != kNoEnd; }))
                return m_workerEnd == kStop;
            --value;
            ++m_record->ticks;
        }
        m_record->countdownExpired = true;
        return false;
    }
    }
    return false;
}

SecretPin ScriptedPinPanel::takePin()
{
    SecretPin pin(m_field.data(), m_field.size());
    m_field.clear();
    return pin;
}

void ScriptedPinPanel::endFromWorker(bool abort)
{
    update(
        [&](PanelRecord& r)
        {
            ++r.workerEnds;
            // Set under the lock, so a thread about to wait cannot miss it.
            m_workerEnd = abort ? kAbort : kStop;
        });
}

bool ScriptedPinPanel::awaitWorkerEnd(int milliseconds)
{
    std::unique_lock<std::mutex> hold(m_lock);
    return m_change.wait_for(hold, std::chrono::milliseconds(milliseconds),
                             [this] { return m_workerEnd != kNoEnd; });
}

} // namespace pennontest
