// The card-event watcher and the reader list over a scripted PC/SC service:
// what is reported (and what not), the list failures, and stopping a wait.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "IReader.h"
#include "Reader/CPCSCDeviceManager.h"
#include "Reader/CPcscApi.h"
#include "Reader/CSmartCardConnectionNotifier.h"

namespace
{

// The PC/SC pseudo reader whose state changes when readers are added or removed.
const char kPnp[] = "\\\\?PnP?\\Notification";
const DWORD kPresent = SCARD_STATE_PRESENT;
const DWORD kEmpty = SCARD_STATE_EMPTY;

// A PC/SC service whose readers and cards a test changes; status-change
// calls block until something differs from what the caller knows.
struct Service
{
    // Guards the fields below, which the watcher's thread and the test's thread both use.
    std::mutex lock;
    // Wakes waiting status-change calls. Whoever changes the readers, cancelled or gone under the
    // lock notifies it, or a call without a time-out would sleep on.
    std::condition_variable changed;
    // Told of every call and of every status-change call that starts to wait.
    std::condition_variable called;
    std::vector<std::pair<std::string, DWORD>> readers;
    // Scripted results for the next list calls, used from the front; once the queue is empty the
    // answer comes from readers.
    std::deque<LONG> listResults;
    // Stays set until a status-change call takes it, so a cancel that comes just before the wait
    // begins is not lost.
    bool cancelled = false;
    // While set, list calls and status-change waits fail at once.
    bool gone = false;
    int listCalls = 0;
    int statusCalls = 0;
    // Status-change calls waiting now, and the time-out of the last to start.
    int waiting = 0;
    DWORD waitTimeout = 0;

    void set(const std::string& reader, DWORD state)
    {
        std::lock_guard<std::mutex> guard(lock);
        // Changes a listed reader only; an unknown name alters nothing. To add or remove readers a
        // test assigns the list itself.
        for (auto& entry : readers)
        {
            if (entry.first == reader)
                entry.second = state;
        }
        changed.notify_all();
    }

    // The functions below go into a table of plain function pointers and have no place for an
    // object, so they share this one instance. Its state outlives a test and must be reset.
    static Service& get()
    {
        static Service service;
        return service;
    }
};

LONG establish(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context)
{
    *context = 0x2000;
    return SCARD_S_SUCCESS;
}

LONG release(SCARDCONTEXT)
{
    return SCARD_S_SUCCESS;
}

LONG isValid(SCARDCONTEXT)
{
    return SCARD_S_SUCCESS;
}

// Follows the usual two-step use: a call with null names yields the length, a second one fills the
// buffer. A gone service comes first, then the scripted results, then the real list.
LONG listReaders(SCARDCONTEXT, LPCSTR, LPSTR names, LPDWORD length)
{
    Service& s = Service::get();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.listCalls;
    s.called.notify_all();
    if (s.gone)
        return SCARD_E_NO_SERVICE;
    if (!s.listResults.empty())
    {
        const LONG rv = s.listResults.front();
        // A scripted SCARD_E_INSUFFICIENT_BUFFER lets the length query through and stays queued,
        // so it is the filling call that fails and removes it. One such entry thus costs the
        // caller two calls. Other results are used up by whichever call comes next, and a scripted
        // success goes on to the real list.
        if (names != nullptr || rv != SCARD_E_INSUFFICIENT_BUFFER)
            s.listResults.pop_front();
        if (rv != SCARD_S_SUCCESS && (names != nullptr || rv != SCARD_E_INSUFFICIENT_BUFFER))
            return rv;
    }
    std::string all;
    for (const auto& entry : s.readers)
        all += entry.first + '\0';
    // The list ends with an extra null character: readers A and B give "A", null, "B", null, null,
    // five bytes in all.
    all += '\0';
    if (s.readers.empty())
        return SCARD_E_NO_READERS_AVAILABLE;
    if (names != nullptr)
        memcpy(names, all.data(), all.size() < *length ? all.size() : *length);
    *length = static_cast<DWORD>(all.size());
    return SCARD_S_SUCCESS;
}

LONG getStatusChange(SCARDCONTEXT, DWORD timeout, SCARD_READERSTATE* states, DWORD count)
{
    Service& s = Service::get();
    std::unique_lock<std::mutex> guard(s.lock);
    ++s.statusCalls;
    s.called.notify_all();
    // A query for the notification entry alone with no time-out is answered before anything else,
    // with its state left untouched, though it still counts as a call.
    if (count == 1 && strcmp(states[0].szReader, kPnp) == 0 && timeout == 0)
        return SCARD_E_TIMEOUT;
    // Fixed once before the loop, so wake-ups that change nothing do not stretch the time-out. It
    // is not used when the time-out is INFINITE.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    for (;;)
    {
        // The order matters: a gone service wins over a cancel, and a cancel wins over a changed
        // state.
        if (s.gone)
            return SCARD_F_COMM_ERROR;
        if (s.cancelled)
        {
            // One cancel ends one call.
            s.cancelled = false;
            return SCARD_E_CANCELLED;
        }
        bool any = false;
        for (DWORD i = 0; i < count; ++i)
        {
            // Holds for a reader that is not in the list, so one that was removed differs from its
            // last known state and ends the wait.
            DWORD actual = SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE;
            // The number of readers goes in the high word: two readers give 0x20000, and losing
            // one gives 0x10000, which counts as a change.
            if (strcmp(states[i].szReader, kPnp) == 0)
                actual = static_cast<DWORD>(s.readers.size()) << 16;
            for (const auto& entry : s.readers)
            {
                if (entry.first == states[i].szReader)
                    actual = entry.second;
            }
            states[i].dwEventState = actual;
            // Compared as a whole, so a caller that passes SCARD_STATE_CHANGED back in its current
            // state would never get to wait. A caller that knows nothing yet passes 0 and gets its
            // answer at once.
            if (actual != states[i].dwCurrentState)
            {
                states[i].dwEventState |= SCARD_STATE_CHANGED;
                any = true;
            }
        }
        if (any)
            return SCARD_S_SUCCESS;
        // Counted and announced under the lock, which only the wait itself releases. A test that
        // holds the lock and sees waiting at 1 therefore knows that the call is really asleep.
        ++s.waiting;
        s.waitTimeout = timeout;
        s.called.notify_all();
        bool timedOut = false;
        if (timeout == INFINITE)
            s.changed.wait(guard);
        else
            timedOut = s.changed.wait_until(guard, deadline) == std::cv_status::timeout;
        --s.waiting;
        if (timedOut)
            return SCARD_E_TIMEOUT;
    }
}

LONG cancel(SCARDCONTEXT)
{
    Service& s = Service::get();
    std::lock_guard<std::mutex> guard(s.lock);
    s.cancelled = true;
    s.changed.notify_all();
    return SCARD_S_SUCCESS;
}

CPcscApi makeTable()
{
    // Starts from the platform's table, so an entry not replaced here keeps its platform value.
    CPcscApi table = CPcscApi::platform();
    table.EstablishContext = establish;
    table.ReleaseContext = release;
    table.IsValidContext = isValid;
    table.ListReaders = listReaders;
    table.GetStatusChange = getStatusChange;
    table.Cancel = cancel;
    return table;
}

// Lives as long as the program, so the address handed to CPcscApi::set stays valid in each test.
const CPcscApi kTable = makeTable();

class Owner : public ISmartCardConnectionNotifierRef
{
public:
    void callback(__READER_STATE state, const char* readerName, const char*, unsigned short) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The tests compare these texts: "0 B" is reported when a card arrives in reader B, "2 A"
        // when the card in reader A goes.
        m_reports.push_back(std::to_string(state) + " " + readerName);
        m_changed.notify_all();
    }

    // The reports so far once `count` have come (or 2 s have passed).
    std::vector<std::string> reports(size_t count)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // The count is a minimum and a time-out is no error here: a list that is too short or too
        // long then fails the caller's comparison instead of hanging the test.
        m_changed.wait_for(guard, std::chrono::seconds(2), [&] { return m_reports.size() >= count; });
        return m_reports;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_reports;
};

class WatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Service& s = Service::get();
        std::lock_guard<std::mutex> guard(s.lock);
        // The common start: a card in A, none in B. The reset matters because the service is
        // shared and keeps what the last test did to it.
        s.readers = {{"A", kPresent}, {"B", kEmpty}};
        s.listResults.clear();
        s.cancelled = false;
        s.gone = false;
        s.listCalls = 0;
        s.statusCalls = 0;
        s.waiting = 0;
        s.waitTimeout = 0;
        CPcscApi::set(&kTable);
    }

    // Runs after the test body, so a watcher local to the test has been destroyed before the table
    // is taken away.
    void TearDown() override { CPcscApi::set(nullptr); }

    Service& service() { return Service::get(); }
};

TEST_F(WatcherTest, ReportsChangesButNotTheCardsPresentAtStart)
{
    // Declared before the watcher so that it is destroyed after it; the watcher is given its
    // address.
    Owner owner;
    CSmartCardConnectionNotifier watcher(&owner);
    // A card set before the first pass could be taken for one that was there from the start and go
    // unreported.
    ASSERT_TRUE(watcher.waitInitialPass(2000));
    service().set("B", kPresent);
    EXPECT_EQ(owner.reports(1), std::vector<std::string>({"0 B"}));
    service().set("A", kEmpty);
    EXPECT_EQ(owner.reports(2), std::vector<std::string>({"0 B", "2 A"}));
    // A card that turns mute is gone.
    service().set("B", kPresent | SCARD_STATE_MUTE);
    // The present bit is still set here, so the mute bit alone must lead to the removal.
    EXPECT_EQ(owner.reports(3), std::vector<std::string>({"0 B", "2 A", "2 B"}));
    EXPECT_EQ(watcher.stop(false), 0u);
    // A second stop on a stopped watcher must succeed as well.
    EXPECT_EQ(watcher.stop(false), 0u);
    EXPECT_FALSE(watcher.isRunning());
}

TEST_F(WatcherTest, IdleWaitMakesNoCallsAndStopCancelsIt)
{
    Owner owner;
    CSmartCardConnectionNotifier watcher(&owner);
    ASSERT_TRUE(watcher.waitInitialPass(2000));
    {
        // Idle, the watcher sits in one status-change call without a time-out,
        // so nothing wakes it but a change or a cancel.
        std::unique_lock<std::mutex> guard(service().lock);
        ASSERT_TRUE(service().called.wait_for(guard, std::chrono::seconds(10),
                                              [&] { return service().waiting == 1; }));
        EXPECT_EQ(service().waitTimeout, static_cast<DWORD>(INFINITE));
    }
    // Without the cancel the stop would wait for ever.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(watcher.stop(false), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    // Asking for 0 reports does not wait. Neither the cancel nor the card in A from the start may
    // have led to one.
    EXPECT_TRUE(owner.reports(0).empty());
}

TEST_F(WatcherTest, ReaderWithACardThatLeavesTheListIsARemoval)
{
    Owner owner;
    CSmartCardConnectionNotifier watcher(&owner);
    ASSERT_TRUE(watcher.waitInitialPass(2000));
    {
        // The service lists no reader, in either of its ways of saying so.
        std::lock_guard<std::mutex> guard(service().lock);
        service().readers = {{"B", kEmpty}};
        // The next list call fails with this code and later ones see only B. List and script
        // change under one lock, so the watcher cannot see the one without the other.
        service().listResults = {SCARD_E_READER_UNAVAILABLE};
        service().changed.notify_all();
    }
    // Only A had a card; the empty reader B must not appear.
    EXPECT_EQ(owner.reports(1), std::vector<std::string>({"2 A"}));
    {
        std::lock_guard<std::mutex> guard(service().lock);
        service().readers = {{"A", kPresent}, {"B", kEmpty}};
        service().changed.notify_all();
    }
    EXPECT_EQ(owner.reports(2), std::vector<std::string>({"2 A", "0 A"}));
}

TEST_F(WatcherTest, AServiceThatGoesAwayTakesItsCardsAndIsWaitedForWithoutSpinning)
{
    Owner owner;
    CSmartCardConnectionNotifier watcher(&owner);
    ASSERT_TRUE(watcher.waitInitialPass(2000));
    {
        std::lock_guard<std::mutex> guard(service().lock);
        service().gone = true;
        service().changed.notify_all();
    }
    EXPECT_EQ(owner.reports(1), std::vector<std::string>({"2 A"}));
    {
        // Two more tries cost at least one pause: a watcher that spins would
        // make them at once.
        std::unique_lock<std::mutex> guard(service().lock);
        // Read under the lock, so no call slips in between the count and the start of the clock.
        const int calls = service().listCalls + service().statusCalls;
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(service().called.wait_for(
            guard, std::chrono::seconds(10),
            [&] { return service().listCalls + service().statusCalls >= calls + 2; }));
        // The unary plus passes the constant's value; binding a reference to it could need a
        // separate definition of the static member.
        EXPECT_GE(std::chrono::steady_clock::now() - begin,
                  std::chrono::milliseconds(+CSmartCardConnectionNotifier::kPollMilliseconds));
        // Needs no notify, as no call waits while the service is gone: the watcher's next try
        // finds it back.
        service().gone = false;
    }
    // A card found when the service returns is reported, unlike one present at the start, because
    // its removal was reported before.
    EXPECT_EQ(owner.reports(2), std::vector<std::string>({"2 A", "0 A"}));
}

TEST(ReaderListTest, RetriesAreBoundedAndTheTableFollowsTheServiceList)
{
    Service& s = Service::get();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.readers = {{"A", kEmpty}};
        // More failures than the lister may try, so it is its own limit that ends the loop.
        s.listResults.assign(100, SCARD_E_INSUFFICIENT_BUFFER);
        s.listCalls = 0;
    }
    CPcscApi::set(&kTable);
    char* names = nullptr;
    DWORD length = 0;
    EXPECT_EQ(CPCSCDeviceManager::listReaders(1, names, length), CPcscApi::code(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_EQ(names, nullptr);
    // Each try makes a length query and a filling call, hence the factor of two.
    EXPECT_EQ(s.listCalls, 2 * CPCSCDeviceManager::kMaxListTries);

    // No reader reads as SCARD_E_READER_UNAVAILABLE and leaves the table empty.
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.readers.clear();
        s.listResults.clear();
    }
    CPCSCDeviceManager table;
    EXPECT_EQ(table.getDevices(), CPcscApi::code(SCARD_E_READER_UNAVAILABLE));
    EXPECT_EQ(table.countDevices(0), 0u);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.readers = {{"A", kEmpty}, {"B", kPresent}, {"C", kEmpty}};
    }
    EXPECT_EQ(table.getDevices(), 0u);
    EXPECT_EQ(table.getDeviceIndex(CString("C")), 2u);
    EXPECT_EQ(table.getDeviceIndex(CString("D")), CInterfaceDeviceManager::kNoIndex);
    // The cast picks the overload that takes a reader; a null one has no index.
    EXPECT_EQ(table.getDeviceIndex(static_cast<IReader*>(nullptr)), CInterfaceDeviceManager::kNoIndex);
    EXPECT_EQ(table.countDevices(0), 3u);
    // An argument of 1 counts only readers with a card, here B, while 0 counts all three.
    EXPECT_EQ(table.countDevices(1), 1u);
    ASSERT_NE(table.getDefaultDevice(), nullptr);
    EXPECT_STREQ(table.getDefaultDevice()->getName(), "B");
    // A reader that leaves the list moves the ones after it up.
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.readers = {{"C", kEmpty}};
    }
    EXPECT_EQ(table.getDevices(), 0u);
    ASSERT_NE(table.getFirstDevice(), nullptr);
    EXPECT_EQ(table.getNextDevice(), nullptr);
    EXPECT_EQ(table.getDeviceIndex(CString("C")), 0u);
    // C holds no card, so there is no default reader, although the table is not empty.
    EXPECT_EQ(table.getDefaultDevice(), nullptr);
    // This test does not use the fixture, so it has to take the table away itself.
    CPcscApi::set(nullptr);
}

} // namespace
