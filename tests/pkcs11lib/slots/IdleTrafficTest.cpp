// The engine's context manager on the private pcscd, with the status-change
// calls in progress watched: while nothing changes the watcher only sits in
// its blocking status-change call, and a card event still comes through.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "CContextManager.h"
#include "CCryptokiMutex.h"
#include "CIsoCard.h"
#include "CPcscTestEnvironment.h"
#include "CSlotEventQueue.h"
#include "CVpcdConnection.h"
#include "Reader/CPcscApi.h"

using namespace pcsctest;

namespace
{

// The status-change calls in progress and their time-outs.
std::mutex g_lock;
std::condition_variable g_waitChanged;
std::multiset<DWORD> g_waiting;

LONG watchedStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_waiting.insert(timeout);
        g_waitChanged.notify_all();
    }
    const LONG rv = SCardGetStatusChange(context, timeout, states, count);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_waiting.erase(g_waiting.find(timeout));
        g_waitChanged.notify_all();
    }
    return rv;
}

CPcscApi makeTable()
{
    CPcscApi table = CPcscApi::platform();
    table.GetStatusChange = watchedStatusChange;
    return table;
}

const CPcscApi kWatched = makeTable();

TEST(IdleTrafficTest, AnIdleWatcherMakesNoCallsAndStillSeesTheNextCard)
{
    CPcscSandbox* sandbox = nullptr;
    VELKA_PCSC_SANDBOX_OR_SKIP(sandbox, 2);
    CIsoCard card{CIsoCardDescription()};
    auto present = sandbox->insertCard(0, card);
    ASSERT_TRUE(present) << sandbox->getError();

    CPcscApi::set(&kWatched);
    CSlotEventQueue events;
    CCryptokiMutex engineLock;
    CContextManager* context = CContextManager::getInstance(&events, &engineLock);
    ASSERT_EQ(context->initialize(), 0u);
    {
        // Idle, the only call in progress is one status-change call without a
        // time-out: nothing polls, and nothing wakes it but the service.
        std::unique_lock<std::mutex> guard(g_lock);
        const bool idle = g_waitChanged.wait_for(
            guard, std::chrono::seconds(10),
            [] { return g_waiting.size() == 1 && *g_waiting.begin() == static_cast<DWORD>(INFINITE); });
        EXPECT_TRUE(idle) << g_waiting.size() << " status-change calls waiting";
    }
    CK_SLOT_ID slot = 99;
    events.enter();
    EXPECT_EQ(events.take(false, &slot), CKR_NO_EVENT);

    CIsoCard second{CIsoCardDescription()};
    auto inserted = sandbox->insertCard(1, second);
    ASSERT_TRUE(inserted) << sandbox->getError();
    CK_RV rv = CKR_NO_EVENT;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rv == CKR_NO_EVENT && std::chrono::steady_clock::now() < deadline)
    {
        events.enter();
        rv = events.take(false, &slot);
        if (rv == CKR_NO_EVENT)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_EQ(slot, 1u);
    context->finalize(false);
    CPcscApi::set(nullptr);
    sandbox->removeCard(1, inserted);
    sandbox->removeCard(0, present);
}

} // namespace
