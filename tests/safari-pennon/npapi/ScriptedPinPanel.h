#ifndef PENNON_TEST_SCRIPTEDPINPANEL_H
#define PENNON_TEST_SCRIPTEDPINPANEL_H

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "npapi/IPinPanel.h"

namespace pennontest
{

class ScriptedPinPanel;

// What the person at one panel does.
struct PanelStep
{
    enum Kind
    {
        TYPE_PIN, // types pin and presses OK
        CANCEL,
        WAIT_FOR_WORKER, // pin pad: the panel stays until the worker ends it
        COUNTDOWN,       // pin pad: the countdown runs; the worker may end it first
    };
    Kind kind = CANCEL;
    std::string pin;
    // Runs on the request's thread when the panel is made, before a
    // pin-pad worker starts.
    std::function<void()> onCreate;
    // Runs on the request's thread once the panel is set up, before its
    // modal run begins.
    std::function<void(ScriptedPinPanel&)> beforeRun;
};

// What a panel showed and how its run went.
struct PanelRecord
{
    std::string prompt;
    bool pinpad = false;
    unsigned long minPinLen = 0;
    std::string name;
    std::string message;
    std::string origin;
    bool countdownStarted = false;
    int ticks = 0;
    bool countdownExpired = false;
    int workerEnds = 0;
    bool runEnded = false;
    bool stopped = false;
};

// A panel that follows its step instead of a person; test binaries only.
class ScriptedPinPanel : public IPinPanel
{
public:
    ScriptedPinPanel(PanelStep step, int tickMs, std::shared_ptr<PanelRecord> record, std::mutex& recordLock,
                     std::condition_variable& recordChange);

    void setMinPinLen(unsigned long minPinLen) override;
    void setName(const std::string& commonName) override;
    void setMessage(const std::string& message) override;
    void setOrigin(const std::string& origin) override;
    void startCountdown() override;
    bool runModal() override;
    SecretPin takePin() override;
    void endFromWorker(bool abort) override;

    // True once the worker has asked to end the run, within the time.
    bool awaitWorkerEnd(int milliseconds);

private:
    template <typename Change> void update(Change change);
    bool run();

    PanelStep m_step;
    const int m_tickMs;
    std::shared_ptr<PanelRecord> m_record;
    std::mutex& m_lock;
    std::condition_variable& m_change;
    // 0 none, 1 stop, 2 abort; guarded by m_lock.
    int m_workerEnd = 0;
    std::string m_field;
};

} // namespace pennontest

#endif
