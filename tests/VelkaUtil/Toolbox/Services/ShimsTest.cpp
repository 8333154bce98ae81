#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Toolbox/WinSystem.h"
#include "Toolbox/cMutex.h"

namespace
{

using Clock = std::chrono::steady_clock;

long long elapsedMs(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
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
    EXPECT_EQ(WaitForEvent(ev, 200), 0xFFFFFFFFu);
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
    EXPECT_GE(waited, 680);
    EXPECT_LT(waited, 1200);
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
            WaitForEvent(ev, 0xFFFFFFFFu);
            woke = true;
        });
    while (!waiting)
        Sleep(1);
    auto start = Clock::now();
    while (!woke && elapsedMs(start) < 5000)
    {
        SetEvent(ev);
        Sleep(5);
    }
    t.join();
    EXPECT_TRUE(woke);
    CloseEvent(ev);
}

TEST(Events, CloseWhileThreadsWaitReleasesThemAndFreesAfterTheLast)
{
    // Run under the address sanitizer this also shows the block is not
    // touched after it is freed.
    void* ev = CreateEvent();
    std::atomic<int> left{0};
    std::thread a(
        [&]
        {
            WaitForEvent(ev, 0xFFFFFFFFu);
            ++left;
        });
    std::thread b(
        [&]
        {
            WaitForEvent(ev, 10000);
            ++left;
        });
    Sleep(100);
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
    EXPECT_EQ(WaitForEvent(nullptr, 10), 0xFFFFFFFFu);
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
