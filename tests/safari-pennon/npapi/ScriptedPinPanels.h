#ifndef PENNON_TEST_SCRIPTEDPINPANELS_H
#define PENNON_TEST_SCRIPTEDPINPANELS_H

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ScriptedPinPanel.h"
#include "npapi/IPinPanelFactory.h"

namespace pennontest
{

// The sign request's windows played from a script: one step per panel in
// order (a panel past the script cancels), the information alert answered
// as told. Records what each showed. Test binaries only.
class ScriptedPinPanels : public IPinPanelFactory
{
public:
    explicit ScriptedPinPanels(std::vector<PanelStep> steps, int tickMs = 1000);

    std::unique_ptr<IPinPanel> create(const std::string& prompt, bool pinpad) override;
    bool confirmInfo(const std::string& info, const std::string& origin) override;

    void answerInfo(bool ok) { m_infoAnswer = ok; }
    void failCreate() { m_failCreate = true; }

    // Copies, safe while a request runs on another thread.
    std::vector<PanelRecord> panels() const;
    std::vector<std::pair<std::string, std::string>> alerts() const;
    // True once panel number index (from 0) has ended its modal run.
    bool awaitRunEnded(size_t index, int milliseconds) const;

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_change;
    std::deque<PanelStep> m_steps;
    const int m_tickMs;
    std::vector<std::shared_ptr<PanelRecord>> m_panels;
    std::vector<std::pair<std::string, std::string>> m_alerts;
    bool m_infoAnswer = true;
    bool m_failCreate = false;
};

} // namespace pennontest

#endif
