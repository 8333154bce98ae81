#ifndef VELKA_CSMARTCARDCONNECTIONNOTIFIER_H
#define VELKA_CSMARTCARDCONNECTIONNOTIFIER_H

#include <pthread.h>
#include <winscard.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Reader/ISmartCardConnectionNotifierRef.h"

// The card-event watcher: one thread that blocks in the PC/SC status-change
// call on every reader (and on the plug-and-play pseudo reader where the
// service offers it, else it lists the readers every 800 ms) and reports
// card insertions and removals to its owner. Cards present when it starts
// are not reported.
class CSmartCardConnectionNotifier
{
public:
    static const unsigned int kPollMilliseconds = 800;

    // With an owner the thread starts at once.
    explicit CSmartCardConnectionNotifier(ISmartCardConnectionNotifierRef* owner);
    virtual ~CSmartCardConnectionNotifier();

    // 0, 0x80004005 without an owner, or the system's error number.
    unsigned int start();
    // Ends the thread (a blocking wait is cancelled) and waits for it.
    unsigned int stop(bool internalCall);
    bool isRunning();
    // Waits until the first pass over the readers is done (or the thread
    // is gone); false when the time ran out.
    bool waitInitialPass(unsigned int milliseconds);

    void notifyReaderPlug(const char* readerName, DWORD state);
    void notifyReaderUnplug(const char* readerName, DWORD state);
    void notifyReaderChange(const char* readerName, DWORD previousState, DWORD currentState);

    // A state with a card that answers: present and not mute.
    static bool isCardPresent(DWORD state);

private:
    CSmartCardConnectionNotifier(const CSmartCardConnectionNotifier&) = delete;
    CSmartCardConnectionNotifier& operator=(const CSmartCardConnectionNotifier&) = delete;

    struct Report
    {
        __READER_STATE state;
        std::string reader;
    };

    // What the watch carries from one pass to the next. The pseudo reader's
    // state, event counter included, goes from one wait to the next so that
    // a change between two waits is still seen.
    struct Watch
    {
        bool probed = false;
        bool pnp = false;
        DWORD timeout = kPollMilliseconds;
        bool refresh = true;
        DWORD pnpState = 0;
        std::vector<std::string> names;
        std::vector<SCARD_READERSTATE> records;
    };

    static void* threadMain(void* self);
    // The watch: context, reader list, waiting, classifying what changed and
    // notifying it, until a stop request.
    void run();
    bool openContext(std::unique_lock<std::mutex>& guard, Watch& watch);
    void listReaders(std::unique_lock<std::mutex>& guard, Watch& watch);
    bool waitWithoutReaders(std::unique_lock<std::mutex>& guard, Watch& watch);
    bool waitForEvents(std::unique_lock<std::mutex>& guard, Watch& watch);
    void classifyChanges(Watch& watch, bool& relist);
    void endInitialPass();
    // Sleeps with the lock released; returns early on a stop request.
    void pause(std::unique_lock<std::mutex>& guard, unsigned int milliseconds);
    // A blocking status-change call, with the lock released and the
    // waiting flag set around it.
    LONG waitForChange(std::unique_lock<std::mutex>& guard, DWORD timeout, SCARD_READERSTATE* records,
                       DWORD count);
    void queue(__READER_STATE state, const char* reader);
    // Sends the queued reports, each with the lock released.
    void flush(std::unique_lock<std::mutex>& guard);
    void releaseContext();

    pthread_t m_thread;
    bool m_running;
    bool m_initialPass;
    bool m_stopRequest;
    bool m_waiting;
    std::mutex m_lock;
    std::condition_variable m_changed;
    SCARDCONTEXT m_hContext;
    ISmartCardConnectionNotifierRef* m_pOwner;
    std::vector<Report> m_reports;
};

#endif
