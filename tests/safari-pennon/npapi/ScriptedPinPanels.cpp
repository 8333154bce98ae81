/*
 * Stands in for the user: each created panel gets the next scripted step and a shared record,
 * which tests read as copies or wait on. One mutex guards steps, records and alerts, and panels
 * borrow it with the condition variable, so this object must outlive them.
 */
#include "ScriptedPinPanels.h"

#include <chrono>

namespace pennontest
{

ScriptedPinPanels::ScriptedPinPanels(std::vector<PanelStep> steps, int tickMs)
    : m_steps(steps.begin(), steps.end()), m_tickMs(tickMs)
{
}

std::unique_ptr<IPinPanel> ScriptedPinPanels::create(const std::string& prompt, bool pinpad)
{
    if (m_failCreate)
        return nullptr;
    PanelStep step;
    auto record = std::make_shared<PanelRecord>();
    record->prompt = prompt;
    record->pinpad = pinpad;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_steps.empty())
        {
            step = m_steps.front();
            m_steps.pop_front();
        }
        m_panels.push_back(record);
    }
    m_change.notify_all();
    // Runs with the lock released, so a hook may call panels() or alerts() without deadlock, and
    // before the caller has a panel to use.
    if (step.onCreate)
        step.onCreate();
    return std::make_unique<ScriptedPinPanel>(step, m_tickMs, record, m_lock, m_change);
}

bool ScriptedPinPanels::confirmInfo(const std::string& info, const std::string& origin)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_alerts.emplace_back(info, origin);
    return m_infoAnswer;
}

std::vector<PanelRecord> ScriptedPinPanels::panels() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<PanelRecord> copies;
    for (const auto& record : m_panels)
        copies.push_back(*record);
    return copies;
}

std::vector<std::pair<std::string, std::string>> ScriptedPinPanels::alerts() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_alerts;
}

// The bound is tested first because the panel may not exist yet; false means the time ran out.
bool ScriptedPinPanels::awaitRunEnded(size_t index, int milliseconds) const
{
    std::unique_lock<std::mutex> hold(m_lock);
    return m_change.wait_for(hold, std::chrono::milliseconds(milliseconds),
                             [&] { return index < m_panels.size() && m_panels[index]->runEnded; });
}

} // namespace pennontest
