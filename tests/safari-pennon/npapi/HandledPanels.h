#ifndef PENNON_TEST_HANDLEDPANELS_H
#define PENNON_TEST_HANDLEDPANELS_H

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "HandledPanel.h"
#include "npapi/IPinPanelFactory.h"

namespace pennontest
{

// The real panels, one set of hands per panel in order, and the real
// information alert with hands of its own.
class HandledPanels : public IPinPanelFactory
{
public:
    explicit HandledPanels(std::vector<Hands> hands, int tickMs = 1000)
        : m_hands(std::move(hands)), m_tickMs(tickMs)
    {
    }

    std::unique_ptr<IPinPanel> create(const std::string& prompt, bool pinpad) override;
    bool confirmInfo(const std::string& info, const std::string& origin) override;

    // The panel being shown; the request's thread only.
    HandledPanel* current() const { return m_current; }
    // From any thread.
    size_t count() const;
    std::shared_ptr<ScreenPanelRecord> record(size_t index) const;

    // Acts on the alert once it has had time to appear.
    std::function<void()> alertHands;

private:
    mutable std::mutex m_lock;
    std::vector<Hands> m_hands;
    const int m_tickMs;
    std::vector<std::shared_ptr<ScreenPanelRecord>> m_records;
    HandledPanel* m_current = nullptr;
};

} // namespace pennontest

#endif
