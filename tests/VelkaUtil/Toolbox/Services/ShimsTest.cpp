#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "Toolbox/WinSystem.h"
#include "Toolbox/WinTypes.h"
#include "Toolbox/cMutex.h"

namespace
{

using Clock = std::chrono::steady_clock;

long long elapsedMs(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Whether the thread sleeps in the kernel on a futex word inside the
// event's condition variable, the first member of the event block: it is
// then inside its wait, not on its way to it.
bool waitsOnEvent(pid_t thread, const void* event)
{
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    unsigned long word = 0;
    if (!(in >> number >> std::hex >> word) || number != SYS_futex)
        return false;
    const auto begin = reinterpret_cast<uintptr_t>(event);
    return word >= begin && word < begin + sizeof(pthread_cond_t);
}

TEST(TickCount, CountsWholeSecondsSinceBoot)
{
    double uptime = 0;
    FILE* f = fopen("/proc/uptime", "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fscanf(f, "%lf", &uptime), 1);
    fclose(f);
    unsigned int ticks = GetTickCount();
    ASSERT_NE(ticks, 0xFFFFFFFFu);
    EXPECT_EQ(ticks % 1000, 0u);
    EXPECT_NEAR(ticks / 1000.0, uptime, 2.0);
}

TEST(Events, SignalBeforeWaitIsLost)
{
    void* ev = CreateEvent();
    ASSERT_NE(ev, nullptr);
    EXPECT_TRUE(SetEvent(ev));
    auto start = Clock::now();
    EXPECT_EQ(WaitForEvent(ev, 200), WAIT_FAILED);
    EXPECT_GE(elapsedMs(start), 180);
    EXPECT_TRUE(CloseEvent(ev));
}

TEST(Events, TimedWaitCarriesMillisecondsIntoSeconds)
{
    // Start just past the middle of a second of the wait's clock so that the
    // deadline's nanoseconds overflow.
    for (;;)
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_nsec > 500000000L && now.tv_nsec < 600000000L)
            break;
        Sleep(1);
    }
    void* ev = CreateEvent();
    auto start = Clock::now();
    WaitForEvent(ev, 700);
    long long waited = elapsedMs(start);
    // A deadline whose nanoseconds do not carry is refused at once; one that
    // carries twice waits a second more. Anything in between is the machine
    // being busy, which the upper bound leaves room for.
    EXPECT_GE(waited, 680);
    EXPECT_LT(waited, 1650);
    CloseEvent(ev);
}

TEST(Events, SignalWakesAWaiter)
{
    void* ev = CreateEvent();
    std::atomic<bool> woke{false};
    std::atomic<bool> waiting{false};
    std::thread t(
        [&]
        {
            waiting = true;
            WaitForEvent(ev, INFINITE);
            woke = true;
        });
    while (!waiting)
        Sleep(1);
    // A signal sent before the thread is inside the wait is lost; keep
    // signalling until it wakes.
    auto start = Clock::now();
    while (!woke && elapsedMs(start) < 10000)
    {
        SetEvent(ev);
        Sleep(5);
    }
    EXPECT_TRUE(woke);
    // Closing lets the thread go should it still wait, so the join is bounded.
    CloseEvent(ev);
    t.join();
}

TEST(Events, CloseWhileThreadsWaitReleasesThemAndFreesAfterTheLast)
{
    // Run under the address sanitizer this also shows the block is not
    // touched after it is freed.
    void* ev = CreateEvent();
    std::atomic<pid_t> first{0};
    std::atomic<pid_t> second{0};
    std::atomic<int> left{0};
    std::thread a(
        [&]
        {
            first = gettid();
            WaitForEvent(ev, INFINITE);
            ++left;
        });
    std::thread b(
        [&]
        {
            second = gettid();
            WaitForEvent(ev, 20000);
            ++left;
        });
    // Closing is only safe once both are inside the wait.
    auto started = Clock::now();
    while (!(first != 0 && second != 0 && waitsOnEvent(first, ev) && waitsOnEvent(second, ev)) &&
           elapsedMs(started) < 10000)
        Sleep(1);
    if (!waitsOnEvent(first, ev) || !waitsOnEvent(second, ev))
    {
        // Closing now could free the block under a thread still on its way.
        ADD_FAILURE() << "the threads did not reach their wait";
        a.detach();
        b.detach();
        return;
    }
    auto start = Clock::now();
    EXPECT_TRUE(CloseEvent(ev));
    a.join();
    b.join();
    EXPECT_EQ(left, 2);
    EXPECT_LT(elapsedMs(start), 5000);
}

TEST(Events, NullHandles)
{
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_FALSE(CloseEvent(nullptr));
    EXPECT_EQ(WaitForEvent(nullptr, 10), WAIT_FAILED);
}

TEST(Libraries, NullAndMissing)
{
    EXPECT_TRUE(FreeLibrary(nullptr));
    EXPECT_EQ(GetProcAddress(nullptr, "WQ_LoadStringFromId"), nullptr);
    EXPECT_EQ(LoadLibrary("/nonexistent/libNothing.so"), nullptr);
    void* lib = LoadLibrary(VELKA_TEST_STRINGS_DIR "/libQelTestFRA.so");
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(GetProcAddress(lib, "WQ_LoadStringFromId"), nullptr);
    EXPECT_EQ(GetProcAddress(lib, "missing_symbol"), nullptr);
    EXPECT_TRUE(FreeLibrary(lib));
}

TEST(CriticalSection, IsRecursive)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EXPECT_EQ(EnterCriticalSection(&cs), 0);
    EXPECT_EQ(EnterCriticalSection(&cs), 0);
    EXPECT_EQ(LeaveCriticalSection(&cs), 0);
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = pthread_mutex_trylock(&cs) == 0; }).join();
    EXPECT_FALSE(otherGotIt);
    EXPECT_EQ(LeaveCriticalSection(&cs), 0);
    std::thread(
        [&]
        {
            otherGotIt = pthread_mutex_trylock(&cs) == 0;
            if (otherGotIt)
                pthread_mutex_unlock(&cs);
        })
        .join();
    EXPECT_TRUE(otherGotIt);
    DeleteCriticalSection(&cs);
    EXPECT_EQ(EnterCriticalSection(nullptr), 0);
}

TEST(Mutex, ScopedFormReleasesWhatItTookOnce)
{
    cMutex m;
    {
        cMutex scoped(&m);
        EXPECT_TRUE(m.islock());
    }
    EXPECT_FALSE(m.islock());

    {
        cMutex scoped(&m);
        scoped.unlock();
        EXPECT_FALSE(m.islock());
    }
    // Had the destructor unlocked again the count would now be off by one.
    m.lock();
    EXPECT_TRUE(m.islock());
    m.unlock();
    EXPECT_FALSE(m.islock());
}

TEST(Mutex, TrylockFailsWhileAnotherThreadHoldsIt)
{
    cMutex m;
    m.lock();
    bool got = true;
    std::thread([&] { got = m.trylock(); }).join();
    EXPECT_FALSE(got);
    EXPECT_TRUE(m.trylock()); // recursive for the holder
    m.unlock();
    m.unlock();
    std::thread(
        [&]
        {
            got = m.trylock();
            if (got)
                m.unlock();
        })
        .join();
    EXPECT_TRUE(got);
}

} // namespace
