/*
 * Makes real panels for a request and pairs each with the hands of the same position, keeping a
 * shared record that other threads can read under the lock. The information alert is left to the
 * real implementation, with a one-shot timer to act on it.
 */
#include "HandledPanels.h"

#include "CallbackTimer.h"
#include "npapi/WxPinPanels.h"

namespace pennontest
{

std::unique_ptr<IPinPanel> HandledPanels::create(const std::string& prompt, bool pinpad)
{
    std::unique_ptr<PINDialog> dialog = PINDialog::create(prompt, pinpad, m_tickMs);
    if (!dialog)
        return nullptr;
    auto record = std::make_shared<ScreenPanelRecord>();
    record->pinpad = pinpad;
    std::lock_guard<std::mutex> hold(m_lock);
    // The number of records is the new panel's index, so this comes before push_back. Panels
    // beyond the given hands get empty ones.
    const Hands hands = m_records.size() < m_hands.size() ? m_hands[m_records.size()] : Hands();
    auto panel = std::make_unique<HandledPanel>(std::move(dialog), hands, record);
    m_records.push_back(record);
    m_current = panel.get();
    return panel;
}

bool HandledPanels::confirmInfo(const std::string& info, const std::string& origin)
{
    CallbackTimer timer(alertHands);
    if (alertHands)
        timer.StartOnce(700);
    return WxPinPanels().confirmInfo(info, origin);
}

size_t HandledPanels::count() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_records.size();
}

std::shared_ptr<ScreenPanelRecord> HandledPanels::record(size_t index) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return index < m_records.size() ? m_records[index] : nullptr;
}

} // namespace pennontest
