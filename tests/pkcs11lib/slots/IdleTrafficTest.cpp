// The engine's context manager on the private pcscd, with every SCard* call
// counted: while nothing changes the watcher only sits in its blocking
// status-change call, and a card event still comes through.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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

std::atomic<int> g_calls(0);

LONG countedEstablish(DWORD scope, LPCVOID r1, LPCVOID r2, LPSCARDCONTEXT context)
{
    ++g_calls;
    return SCardEstablishContext(scope, r1, r2, context);
}

LONG countedRelease(SCARDCONTEXT context)
{
    ++g_calls;
    return SCardReleaseContext(context);
}

LONG countedIsValid(SCARDCONTEXT context)
{
    ++g_calls;
    return SCardIsValidContext(context);
}

LONG countedStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count)
{
    ++g_calls;
    return SCardGetStatusChange(context, timeout, states, count);
}

LONG countedList(SCARDCONTEXT context, LPCSTR groups, LPSTR names, LPDWORD length)
{
    ++g_calls;
    return SCardListReaders(context, groups, names, length);
}

CPcscApi makeTable()
{
    CPcscApi table = CPcscApi::platform();
    table.EstablishContext = countedEstablish;
    table.ReleaseContext = countedRelease;
    table.IsValidContext = countedIsValid;
    table.GetStatusChange = countedStatusChange;
    table.ListReaders = countedList;
    return table;
}

const CPcscApi kCounted = makeTable();

TEST(IdleTrafficTest, AnIdleWatcherMakesNoCallsAndStillSeesTheNextCard)
{
    CPcscSandbox* sandbox = nullptr;
    VELKA_PCSC_SANDBOX_OR_SKIP(sandbox, 2);
    CIsoCard card{CIsoCardDescription()};
    auto present = sandbox->insertCard(0, card);
    ASSERT_TRUE(present) << sandbox->getError();

    CPcscApi::set(&kCounted);
    CSlotEventQueue events;
    CCryptokiMutex engineLock;
    CContextManager* context = CContextManager::getInstance(&events, &engineLock);
    ASSERT_EQ(context->initialize(), 0u);
    // Inside its blocking call by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int before = g_calls.load();
    EXPECT_GT(before, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(g_calls.load(), before);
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
