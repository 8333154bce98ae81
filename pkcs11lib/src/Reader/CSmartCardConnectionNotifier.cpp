/*
 * Runs one thread that watches the PC/SC readers and tells an owner when a card that answers
 * arrives or goes. Each pass of run() secures a context, merges the reader list into the records
 * of a Watch, then blocks on those records, or on the pseudo reader or a timed pause when there
 * are none. Differences are queued by the notify methods and delivered by flush(). The thread
 * holds m_lock except while it blocks in waitForChange(), sleeps in pause() or calls the owner.
 * Once stopped, an object can't be started again, because stop() clears the owner.
 */
#include "Reader/CSmartCardConnectionNotifier.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "Reader/CPCSCDeviceManager.h"
#include "Reader/CPCSCReader.h"
#include "Reader/CPcscApi.h"
#include "Toolbox/Win32Status.h"

namespace
{

// The escapes resolve to \\?PnP?\Notification. The name must match exactly, since a service that
// doesn't know it answers with SCARD_STATE_UNKNOWN, which openContext() reads as having no pseudo
// reader.
const char kPnpReader[] = "\\\\?PnP?\\Notification";
const DWORD kPresentMask = SCARD_STATE_PRESENT | SCARD_STATE_MUTE;

// Both codes pass through CPcscApi::code() before they are compared, the same form in which
// listReaders() tests its unsigned status.
inline bool is(LONG result, LONG expected)
{
    return CPcscApi::code(result) == CPcscApi::code(expected);
}

// The service went away under the context: a new one is needed.
bool isContextLost(LONG result)
{
    return is(result, SCARD_E_INVALID_HANDLE) || is(result, SCARD_E_NO_SERVICE) ||
           is(result, SCARD_E_SERVICE_STOPPED) || is(result, SCARD_F_COMM_ERROR);
}

// Cuts a PC/SC multi-string, where each name ends in a zero and an empty name ends the list:
// "A\0B\0\0" gives A and B. A null list or a zero length gives no names.
std::vector<std::string> splitNames(const char* names, DWORD length)
{
    std::vector<std::string> result;
    if (names == nullptr)
        return result;
    for (const char* name = names; name < names + length && *name != '\0'; name += strlen(name) + 1)
        result.push_back(name);
    return result;
}

} // namespace

// A failure to create the thread isn't returned from here: isRunning() then stays false, and
// start() may be tried again.
CSmartCardConnectionNotifier::CSmartCardConnectionNotifier(ISmartCardConnectionNotifierRef* owner)
    : m_thread(), m_running(false), m_initialPass(false), m_stopRequest(false), m_waiting(false),
      m_hContext(0), m_pOwner(owner)
{
    if (owner != nullptr)
        start();
}

// Joins the thread before the members it works on are destroyed.
CSmartCardConnectionNotifier::~CSmartCardConnectionNotifier()
{
    stop(false);
}

bool CSmartCardConnectionNotifier::isCardPresent(DWORD state)
{
    // Both bits are tested at once: 0x20 (present) passes, while 0x220 (present and mute) and 0x10
    // (empty) don't.
    return (state & kPresentMask) == SCARD_STATE_PRESENT;
}

unsigned int CSmartCardConnectionNotifier::start()
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_pOwner == nullptr)
        return static_cast<unsigned int>(E_FAIL);
    if (m_running)
        return 0;
    m_initialPass = true;
    m_waiting = false;
    m_stopRequest = false;
    // The new thread blocks on m_lock at the top of run() until this method returns, so the flags,
    // m_running included, are settled before it does anything.
    const int error = pthread_create(&m_thread, nullptr, threadMain, this);
    if (error != 0)
    {
        m_initialPass = false;
        return static_cast<unsigned int>(error);
    }
    m_running = true;
    return 0;
}

// The flag ends the loops, the cleared owner silences later reports, and the notification cuts a
// pause() short. A callback already under way is waited for by the join, so the owner must live
// until this returns, and the call must come from a thread other than the watcher's. The argument
// is ignored. With no thread running, or once a stop has begun, the result is 0 at once.
unsigned int CSmartCardConnectionNotifier::stop(bool)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_running || m_pOwner == nullptr)
        return 0;
    m_stopRequest = true;
    m_pOwner = nullptr;
    m_changed.notify_all();
    // A cancel that arrives before the thread is inside the call is lost:
    // repeat it until the thread has left the wait.
    while (m_waiting && m_hContext != 0)
    {
        CPcscApi::get().Cancel(m_hContext);
        m_changed.wait_for(guard, std::chrono::milliseconds(20));
    }
    // The thread needs the lock to leave its wait, release the context and finish, so joining with
    // it held would deadlock.
    guard.unlock();
    const int error = pthread_join(m_thread, nullptr);
    guard.lock();
    m_running = false;
    m_changed.notify_all();
    return static_cast<unsigned int>(error);
}

bool CSmartCardConnectionNotifier::isRunning()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_running;
}

// True doesn't prove that readers were seen: the condition also holds when no thread runs, when a
// stop was requested, and after a context that could not be established.
bool CSmartCardConnectionNotifier::waitInitialPass(unsigned int milliseconds)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(milliseconds),
                              [this] { return !m_initialPass || !m_running || m_stopRequest; });
}

// The notify methods take no lock themselves; the watcher calls them with m_lock held. A new
// reader is worth a report only if it already holds a card that answers.
void CSmartCardConnectionNotifier::notifyReaderPlug(const char* readerName, DWORD state)
{
    if (!m_initialPass && isCardPresent(state))
        queue(READER_CARD_INSERTED, readerName);
}

// The state is the last one recorded before the reader left, so removing an empty reader reports
// nothing.
void CSmartCardConnectionNotifier::notifyReaderUnplug(const char* readerName, DWORD state)
{
    if (!m_initialPass && isCardPresent(state))
        queue(READER_CARD_REMOVED, readerName);
}

// Only a change in isCardPresent() counts. From 0x20 to 0x120 (card now in use) nothing is queued,
// while from 0x220 to 0x20 a mute card that begins to answer is reported as inserted.
void CSmartCardConnectionNotifier::notifyReaderChange(const char* readerName, DWORD previousState,
                                                      DWORD currentState)
{
    if (m_initialPass)
        return;
    const bool before = isCardPresent(previousState);
    const bool now = isCardPresent(currentState);
    if (before && !now)
        queue(READER_CARD_REMOVED, readerName);
    else if (now && !before)
        queue(READER_CARD_INSERTED, readerName);
}

void CSmartCardConnectionNotifier::queue(__READER_STATE state, const char* reader)
{
    m_reports.push_back({state, reader});
}

// The queue is moved to a local list first, so the reports and their name strings stay valid while
// the lock is released. Owner and stop flag are read again before each report, because stop() can
// run during a callback; the remaining reports are then dropped.
void CSmartCardConnectionNotifier::flush(std::unique_lock<std::mutex>& guard)
{
    std::vector<Report> reports;
    reports.swap(m_reports);
    for (const Report& report : reports)
    {
        ISmartCardConnectionNotifierRef* owner = m_pOwner;
        if (owner == nullptr || m_stopRequest)
            return;
        guard.unlock();
        owner->callback(report.state, report.reader.c_str(), "", 0);
        guard.lock();
    }
}

void CSmartCardConnectionNotifier::endInitialPass()
{
    if (m_initialPass)
    {
        m_initialPass = false;
        m_changed.notify_all();
    }
}

void CSmartCardConnectionNotifier::pause(std::unique_lock<std::mutex>& guard, unsigned int milliseconds)
{
    m_changed.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return m_stopRequest; });
}

// m_waiting is raised before the lock is released, so stop() sees a thread that is about to block
// and keeps cancelling until the flag falls. The notification afterwards ends its 20 ms wait
// early.
LONG CSmartCardConnectionNotifier::waitForChange(std::unique_lock<std::mutex>& guard, DWORD timeout,
                                                 SCARD_READERSTATE* records, DWORD count)
{
    const SCARDCONTEXT context = m_hContext;
    m_waiting = true;
    guard.unlock();
    const LONG rv = CPcscApi::get().GetStatusChange(context, timeout, records, count);
    guard.lock();
    m_waiting = false;
    m_changed.notify_all();
    return rv;
}

// Zero tells openContext() to establish a new context and stop() that there is nothing to cancel.
void CSmartCardConnectionNotifier::releaseContext()
{
    if (m_hContext != 0)
        CPcscApi::get().ReleaseContext(m_hContext);
    m_hContext = 0;
}

void* CSmartCardConnectionNotifier::threadMain(void* self)
{
    static_cast<CSmartCardConnectionNotifier*>(self)->run();
    return nullptr;
}

// The context, and once whether the service has the pseudo reader that
// reports changes of the reader list; false after a failed context.
bool CSmartCardConnectionNotifier::openContext(std::unique_lock<std::mutex>& guard, Watch& watch)
{
    const CPcscApi& api = CPcscApi::get();
    if (m_hContext == 0)
    {
        const LONG rv = api.EstablishContext(CPCSCReader::g_dwScardScope, nullptr, nullptr, &m_hContext);
        if (rv != SCARD_S_SUCCESS)
        {
            m_hContext = 0;
            // Ending the initial pass here frees callers of waitInitialPass() when the service is
            // down. Cards found once it comes up are then reported as insertions.
            endInitialPass();
            pause(guard, kPollMilliseconds);
            return false;
        }
    }

    if (!watch.probed)
    {
        SCARD_READERSTATE probe;
        memset(&probe, 0, sizeof(probe));
        probe.szReader = kPnpReader;
        probe.dwCurrentState = SCARD_STATE_UNAWARE;
        // The zero timeout makes this a query that doesn't block. With the pseudo reader, later
        // waits can be endless, as a change of the list wakes them; without it they end after 800
        // ms so that the list is read again. After another error the probe is repeated on the next
        // pass.
        const LONG rv = api.GetStatusChange(m_hContext, 0, &probe, 1);
        if (rv == SCARD_S_SUCCESS || is(rv, SCARD_E_TIMEOUT))
        {
            watch.probed = true;
            watch.pnp = (probe.dwEventState & SCARD_STATE_UNKNOWN) == 0;
            watch.timeout = watch.pnp ? INFINITE : kPollMilliseconds;
        }
    }
    return true;
}

// The reader list, and the records merged with the previous ones: a reader
// gone is reported unplugged, a new one gets a fresh record.
void CSmartCardConnectionNotifier::listReaders(std::unique_lock<std::mutex>& guard, Watch& watch)
{
    bool merge = true;
    std::vector<std::string> newNames;
    if (watch.refresh || !watch.pnp)
    {
        char* list = nullptr;
        DWORD length = 0;
        const unsigned int status = CPCSCDeviceManager::listReaders(m_hContext, list, length);
        // A lost context and a service without readers both leave newNames empty and still merge,
        // so every known reader counts as unplugged. Other errors skip the merge and keep the
        // previous names and records.
        if (status == 0)
            newNames = splitNames(list, length);
        else if (isContextLost(static_cast<LONG>(status)))
            releaseContext();
        else if (status != CPcscApi::code(SCARD_E_NO_READERS_AVAILABLE) &&
                 status != CPcscApi::code(SCARD_E_READER_UNAVAILABLE))
            merge = false;
        free(list);
    }
    else
    {
        newNames = watch.names;
    }

    if (merge)
    {
        const size_t known = watch.names.size();
        std::vector<bool> found(known, false);
        // Value-initialised: every record starts zeroed.
        std::vector<SCARD_READERSTATE> newRecords(newNames.size() + (watch.pnp && !newNames.empty() ? 1 : 0));
        for (size_t i = 0; i < newNames.size(); ++i)
        {
            SCARD_READERSTATE& record = newRecords[i];
            // A non-null pvUserData marks a record as new until classifyChanges() has seen it. A
            // known reader gets its old record instead, and found[] stops two equal names from
            // claiming the same one.
            record.pvUserData = reinterpret_cast<void*>(1);
            for (size_t j = 0; j < known; ++j)
            {
                if (!found[j] && watch.names[j] == newNames[i])
                {
                    record = watch.records[j];
                    record.pvUserData = nullptr;
                    found[j] = true;
                    break;
                }
            }
        }
        if (newRecords.size() > newNames.size())
        {
            newRecords.back().szReader = kPnpReader;
            newRecords.back().dwCurrentState = watch.pnpState;
        }
        // This has to precede the swap, while names and records still describe the previous list.
        for (size_t j = 0; j < known; ++j)
        {
            if (!found[j])
                notifyReaderUnplug(watch.names[j].c_str(), watch.records[j].dwCurrentState);
        }
        watch.names.swap(newNames);
        watch.records.swap(newRecords);
        // Copied records still point into the old name strings, which are freed when this method
        // returns, so each pointer is set to the string the Watch now owns.
        for (size_t i = 0; i < watch.names.size(); ++i)
            watch.records[i].szReader = watch.names[i].c_str();
        flush(guard);
    }
}

// With no reader: a wait on the pseudo reader alone, or a pause where there
// is none; false when the watch ends.
bool CSmartCardConnectionNotifier::waitWithoutReaders(std::unique_lock<std::mutex>& guard, Watch& watch)
{
    if (watch.pnp && m_hContext != 0)
    {
        SCARD_READERSTATE alone;
        memset(&alone, 0, sizeof(alone));
        alone.szReader = kPnpReader;
        alone.dwCurrentState = watch.pnpState;
        const LONG rv = waitForChange(guard, INFINITE, &alone, 1);
        if (is(rv, SCARD_E_CANCELLED) || m_stopRequest)
            return false;
        watch.refresh = true;
        if (rv == SCARD_S_SUCCESS)
        {
            // Dropping the changed bit (0x2) but keeping the rest gives the baseline for the next
            // wait: 0x00030002 becomes 0x00030000.
            watch.pnpState = alone.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        }
        else if (!is(rv, SCARD_E_TIMEOUT))
        {
            if (isContextLost(rv))
                releaseContext();
            pause(guard, kPollMilliseconds);
        }
    }
    else
    {
        watch.refresh = true;
        pause(guard, kPollMilliseconds);
    }
    if (m_stopRequest)
        return false;
    // Called before the next listing, so a card in a reader that has just appeared is reported as
    // inserted.
    endInitialPass();
    return true;
}

// Each record that changed in the last wait, classified and reported: a
// new reader plugged, a reader's card state changed, or a reader going
// (relist then).
void CSmartCardConnectionNotifier::classifyChanges(Watch& watch, bool& relist)
{
    const DWORD readers = static_cast<DWORD>(watch.names.size());
    for (DWORD i = 0; i < readers; ++i)
    {
        SCARD_READERSTATE& record = watch.records[i];
        // A new record starts from state 0, so its first wait yields the reader's real state,
        // which goes through the plug rule and becomes the baseline.
        if (record.pvUserData != nullptr)
        {
            record.pvUserData = nullptr;
            record.dwEventState &= ~static_cast<DWORD>(SCARD_STATE_CHANGED);
            notifyReaderPlug(watch.names[i].c_str(), record.dwEventState);
            record.dwCurrentState = record.dwEventState;
        }
        else if ((record.dwEventState & SCARD_STATE_CHANGED) != 0)
        {
            record.dwEventState &= ~static_cast<DWORD>(SCARD_STATE_CHANGED);
            // For a reader that is going, dwCurrentState keeps its old value, so listReaders() can
            // still tell that a card was in it and report the removal.
            if ((record.dwEventState & SCARD_STATE_IGNORE) == 0)
            {
                notifyReaderChange(watch.names[i].c_str(), record.dwCurrentState, record.dwEventState);
                record.dwCurrentState = record.dwEventState;
            }
            else
            {
                // The reader is going: the next list drops it.
                watch.refresh = true;
                relist = true;
            }
        }
    }
}

// Waits on the records, reporting what changes, until the reader list must
// be read again (true) or the watch ends (false).
bool CSmartCardConnectionNotifier::waitForEvents(std::unique_lock<std::mutex>& guard, Watch& watch)
{
    bool relist = false;
    while (!relist)
    {
        const DWORD readers = static_cast<DWORD>(watch.names.size());
        const DWORD count = static_cast<DWORD>(watch.records.size());
        const LONG rv = waitForChange(guard, watch.timeout, watch.records.data(), count);
        if (is(rv, SCARD_E_CANCELLED) || m_stopRequest)
            break;
        if (rv != SCARD_S_SUCCESS)
        {
            endInitialPass();
            if (watch.pnp && is(rv, SCARD_E_TIMEOUT))
                continue;
            relist = true;
            if (!is(rv, SCARD_E_TIMEOUT))
            {
                // A reader that vanished or a service that went: list
                // again after a pause rather than spin on the failure.
                watch.refresh = true;
                if (isContextLost(rv))
                    releaseContext();
                pause(guard, kPollMilliseconds);
            }
            break;
        }
        classifyChanges(watch, relist);
        flush(guard);
        if (m_stopRequest)
            break;
        // Every listed reader has been seen once: from now on a change
        // is an event, even when the pseudo reader asks for a new list
        // (which it does at once where its counter starts above 0).
        endInitialPass();
        // Without the pseudo reader a new or vanished reader can't wake the wait, so the list is
        // read again after each one.
        if (!watch.pnp)
        {
            relist = true;
            break;
        }
        // The pseudo reader's record is the last, right behind those of the named readers.
        SCARD_READERSTATE& pseudo = watch.records[readers];
        const bool listChanged = (pseudo.dwEventState & SCARD_STATE_CHANGED) != 0;
        watch.pnpState = pseudo.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        pseudo.dwCurrentState = watch.pnpState;
        if (listChanged)
        {
            watch.refresh = true;
            relist = true;
        }
        else if (!relist)
        {
            watch.refresh = false;
        }
    }
    return relist;
}

// The lock is taken once and handed down by reference, so the helpers can release it around
// blocking calls. The stop flag is tested again after steps that may have released it.
void CSmartCardConnectionNotifier::run()
{
    std::unique_lock<std::mutex> guard(m_lock);
    Watch watch;
    while (!m_stopRequest)
    {
        if (!openContext(guard, watch))
            continue;
        listReaders(guard, watch);
        if (m_stopRequest)
            break;
        if (watch.records.empty())
        {
            if (!waitWithoutReaders(guard, watch))
                break;
            continue;
        }
        if (!waitForEvents(guard, watch))
            break;
    }
    releaseContext();
    endInitialPass();
}
