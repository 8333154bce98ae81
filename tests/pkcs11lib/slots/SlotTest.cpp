// Slots and slot events of the provider image on the private pcscd: one slot
// per virtual reader, token presence, unknown cards, C_WaitForSlotEvent,
// and card removal under calls from several threads.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CIsoCard.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "ProviderFixture.h"
#include "client/CClientHost.h"

using namespace pcsctest;
namespace fs = std::filesystem;

namespace
{

// The longest a test waits for something that should happen promptly. A wait returns as soon as
// the result is there, so the full five seconds pass only on a failure.
const auto kEventTimeout = std::chrono::seconds(5);

// Cryptoki text fields have a fixed width, are padded with blanks and carry no terminating null,
// so the size must come from the caller. The padding stays in the result.
std::string field(const CK_UTF8CHAR* bytes, size_t size)
{
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// Asks twice, as Cryptoki expects: a null buffer yields the count, then the list is filled. EXPECT
// is used since ASSERT cannot stand in a function that returns a value.
std::vector<CK_SLOT_ID> slotList(CK_FUNCTION_LIST* f, CK_BBOOL present)
{
    CK_ULONG count = 0;
    EXPECT_EQ(f->C_GetSlotList(present, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> slots(count);
    EXPECT_EQ(f->C_GetSlotList(present, slots.data(), &count), CKR_OK);
    // The count goes in as the capacity and comes back as the number written, so a list that
    // shrank between the two calls is cut to its real length.
    slots.resize(count);
    return slots;
}

// Gives each test two virtual readers, 0 and 1, each with its own card object. Tests insert and
// remove cards around their calls to the provider, and what is still connected at the end is taken
// out in TearDown.
class SlotTest : public ProviderFixture
{
protected:
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 2);
        ProviderFixture::SetUp();
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after SetUp was skipped. Without a sandbox the base SetUp
        // never ran, so there is nothing to undo.
        if (m_sandbox == nullptr)
            return;
        ProviderFixture::TearDown();
        for (unsigned reader = 0; reader < 2; ++reader)
        {
            // A reader that the test never filled has a null connection and is passed over.
            if (m_cards[reader])
                m_sandbox->removeCard(reader, m_cards[reader]);
        }
    }

    // ASSERT leaves only this helper, not the calling test. The card object is reused when the
    // same reader is filled again.
    void insert(unsigned reader)
    {
        m_cards[reader] = m_sandbox->insertCard(reader, m_card[reader]);
        ASSERT_TRUE(m_cards[reader]) << m_sandbox->getError();
    }

    void remove(unsigned reader) { ASSERT_TRUE(m_sandbox->removeCard(reader, m_cards[reader])); }

    // A blocking C_WaitForSlotEvent on a thread of its own.
    std::future<std::pair<CK_RV, CK_SLOT_ID>> waitAsync()
    {
        // The lambda copies this pointer instead of capturing the fixture, so the waiting thread
        // reads no fixture member.
        CK_FUNCTION_LIST* list = f;
        // The explicit launch policy matters: a deferred task would never start by itself, and
        // wait_for would report deferred instead of ready or timeout. The returned future joins
        // its thread when destroyed, so a test must end the wait before dropping it.
        return std::async(std::launch::async,
                          [list]
                          {
                              CK_SLOT_ID slot = 99;
                              CK_RV rv = list->C_WaitForSlotEvent(0, &slot, nullptr);
                              return std::make_pair(rv, slot);
                          });
    }

    CPcscSandbox* m_sandbox = nullptr;
    // Declared before m_cards and therefore destroyed after it, so the cards outlive the
    // connections made with them.
    CIsoCard m_card[2] = {CIsoCard(CIsoCardDescription()), CIsoCard(CIsoCardDescription())};
    std::unique_ptr<CVpcdConnection> m_cards[2];
};

TEST_F(SlotTest, EachReaderIsASlotAndAnUnknownCardIsNotRecognised)
{
    // The second reader is used on purpose: the filtered list then has one entry at index 0 whose
    // id is 1, which tells an id from a list position.
    insert(1);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(slotList(f, CK_FALSE), (std::vector<CK_SLOT_ID>{0, 1}));
    // The card in the second reader keeps that reader's id.
    EXPECT_EQ(slotList(f, CK_TRUE), (std::vector<CK_SLOT_ID>{1}));
    EXPECT_EQ(slotList(f, CK_FALSE), (std::vector<CK_SLOT_ID>{0, 1}));

    // A real buffer with capacity 0 is not a size query: the call must refuse it, yet still report
    // the 2 slots needed.
    CK_ULONG count = 0;
    CK_SLOT_ID none[1];
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, none, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);

    for (unsigned reader = 0; reader < 2; ++reader)
    {
        CK_SLOT_INFO info;
        ASSERT_EQ(f->C_GetSlotInfo(reader, &info), CKR_OK);
        std::string name = m_sandbox->getReaderName(reader);
        name.resize(sizeof(info.slotDescription), ' ');
        EXPECT_EQ(field(info.slotDescription, sizeof(info.slotDescription)), name);
        // Compared for equality, so an extra flag fails too. Reader 1 reports a token as present
        // although its card is unknown; only the token calls below turn that card down.
        EXPECT_EQ(info.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (reader == 1 ? CKF_TOKEN_PRESENT : 0));
    }

    CK_TOKEN_INFO token;
    EXPECT_EQ(f->C_GetTokenInfo(0, &token), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(f->C_GetTokenInfo(1, &token), CKR_TOKEN_NOT_RECOGNIZED);
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_TOKEN_NOT_RECOGNIZED);
    EXPECT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_TOKEN_NOT_PRESENT);
    CK_ULONG mechanisms = 0;
    EXPECT_EQ(f->C_GetMechanismList(1, nullptr, &mechanisms), CKR_TOKEN_NOT_RECOGNIZED);
    CK_SLOT_INFO info;
    EXPECT_EQ(f->C_GetSlotInfo(2, &info), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(f->C_GetSlotInfo(10, &info), CKR_SLOT_ID_INVALID);
}

TEST_F(SlotTest, WaitForSlotEventReportsInsertionAndRemovalButNotCardsPresentAtStart)
{
    // Inserted before C_Initialize, so this card belongs to the starting state and must not show
    // up as an event.
    insert(0);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SLOT_ID slot = 99;
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    EXPECT_EQ(slot, 99u);
    EXPECT_EQ(f->C_WaitForSlotEvent(0, nullptr, nullptr), CKR_ARGUMENTS_BAD);

    // Blocking: the insertion wakes the waiter with the slot.
    auto inserted = waitAsync();
    // The waiter may or may not have entered its call by now. Both orders give the same result,
    // because an event is kept until it is taken.
    insert(1);
    ASSERT_EQ(inserted.wait_for(kEventTimeout), std::future_status::ready);
    EXPECT_EQ(inserted.get(), std::make_pair(CKR_OK, CK_SLOT_ID(1)));
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);

    // A removal that no call saw yet is kept for the next call.
    remove(0);
    // The removal is noticed asynchronously, so the test polls without blocking every 20 ms until
    // the event arrives or the deadline passes.
    auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
    CK_RV rv = CKR_NO_EVENT;
    while (rv == CKR_NO_EVENT && std::chrono::steady_clock::now() < deadline)
    {
        rv = f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr);
        if (rv == CKR_NO_EVENT)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(slotList(f, CK_TRUE), (std::vector<CK_SLOT_ID>{1}));

    // An event that came before a blocking call is handed out at once.
    remove(1);
    auto removed = waitAsync();
    ASSERT_EQ(removed.wait_for(kEventTimeout), std::future_status::ready);
    EXPECT_EQ(removed.get(), std::make_pair(CKR_OK, CK_SLOT_ID(1)));
}

TEST_F(SlotTest, FinalizeWakesEveryBlockedWaiter)
{
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    auto first = waitAsync();
    auto second = waitAsync();
    // A timeout here shows that the first waiter is really blocked, and the pause gives both
    // threads time to enter the call before C_Finalize.
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(first.wait_for(kEventTimeout), std::future_status::ready);
    ASSERT_EQ(second.wait_for(kEventTimeout), std::future_status::ready);
    EXPECT_EQ(first.get().first, CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(second.get().first, CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_SLOT_ID slot = 0;
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    // Initialised again, the library waits again.
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
}

TEST_F(SlotTest, CardRemovalDuringCallsFromFourThreadsWithoutLocking)
{
    insert(0);
    insert(1);
    // Null arguments mean the application promises not to call from several threads, so the four
    // threads below ask more of the library than Cryptoki does.
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    std::atomic<bool> done(false);
    std::atomic<int> calls(0);
    CK_FUNCTION_LIST* list = f;
    std::vector<std::thread> threads;
    // Threads 0 and 2 work on slot 0 and list only slots with a token; threads 1 and 3 work on
    // slot 1 and list all slots. Return values are ignored, as they depend on when a card leaves.
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                while (!done)
                {
                    CK_ULONG count = 0;
                    CK_SLOT_ID slots[10];
                    // Reset on each pass, because the call overwrites the capacity with the number
                    // of slots found.
                    count = 10;
                    list->C_GetSlotList(t % 2 == 0 ? CK_TRUE : CK_FALSE, slots, &count);
                    CK_SLOT_INFO slotInfo;
                    list->C_GetSlotInfo(t % 2, &slotInfo);
                    CK_TOKEN_INFO tokenInfo;
                    list->C_GetTokenInfo(t % 2, &tokenInfo);
                    CK_SESSION_HANDLE session = 0;
                    list->C_OpenSession(t % 2, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
                    ++calls;
                }
            });
    }
    // Reader 0 is emptied and filled again, reader 1 is only emptied, so the list at the end must
    // be exactly slot 0.
    remove(0);
    insert(0);
    remove(1);
    done = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(slotList(f, CK_TRUE), (std::vector<CK_SLOT_ID>{0}));
}

// Hosts in C and in Python (ctypes) that pass their own mutex callbacks and
// declare them dead once C_Finalize returned: none is called afterwards, not
// even at unload, and every mutex made is destroyed.
// A client test: Python cannot load a ThreadSanitizer build.
using SlotHostClientTest = SlotTest;

TEST_F(SlotHostClientTest, NoApplicationCallbackRunsAfterFinalize)
{
    // The Python interpreter is not built with the sanitizer, so a runtime named by the build has
    // to be preloaded before it loads the library. With none named, the command gets no prefix.
    const std::string preload = VELKA_SANITIZER_RUNTIME;
    const struct
    {
        const char* host;
        std::string command;
    } hosts[] = {
        {"C", "'" VELKA_MUTEX_HOST_PATH "' '" VELKA_QELCRYPTOKI_PATH "'"},
        // Python leaks what it keeps until exit; the library's own leaks are
        // what the C host's run checks.
        {"Python",
         (preload.empty() ? std::string() : "LD_PRELOAD='" + preload + "' ASAN_OPTIONS=detect_leaks=0 ") +
             "/usr/bin/python3 '" VELKA_MUTEX_SCRIPT_PATH "' '" VELKA_QELCRYPTOKI_PATH "'"},
    };
    for (const auto& host : hosts)
    {
        std::string output;
        // Error output is merged in, so that a host's diagnostics appear in the failure message.
        FILE* pipe = popen((host.command + " 2>&1").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char chunk[512];
        size_t got;
        while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
            output.append(chunk, got);
        // pclose returns the wait status, which is 0 only for a normal exit with code 0. The
        // output is checked as well, so a host that ends early without printing its count also
        // fails.
        EXPECT_EQ(pclose(pipe), 0) << host.host << ": " << output;
        EXPECT_NE(output.find("after-finalize=0"), std::string::npos) << host.host << ": " << output;
    }
}

// pkcs11-tool as the application, with a settings file of its own next to
// it (the library reads QELMiddlewareConf.xml beside the program).
class SlotClientTest : public SlotTest
{
protected:
    // Runs the tool as a new process with its own settings, so each call starts the library afresh
    // with the given index.
    std::string listSlots(const std::string& firstSlotIndex)
    {
        velkatest::CClientHost host(velkatest::CClientHost::SettingsOnly{
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Middleware>\n  <Configuration>\n"
            "    <PKCS11 FirstSlotIndex=\"" +
            firstSlotIndex + "\"/>\n  </Configuration>\n</Middleware>\n"});
        EXPECT_TRUE(host.ready());
        const fs::path tool = host.stage("/usr/bin/pkcs11-tool");
        const velkatest::ClientOutcome outcome =
            host.run("'" + tool.string() + "' --module '" VELKA_QELCRYPTOKI_PATH "' -L", false);
        EXPECT_EQ(outcome.status, 0) << outcome.output;
        return outcome.output;
    }

    // Builds the exact listing. The decimal number is the reader's position, the hexadecimal one
    // the slot id: with first 5, reader 1 gives "Slot 1 (0x6)". Only reader 0 can hold a card
    // here.
    std::string expected(unsigned first, bool cardInFirst)
    {
        std::string text = "Available slots:\n";
        for (unsigned reader = 0; reader < 2; ++reader)
        {
            const unsigned id = first + reader;
            char line[128];
            snprintf(line, sizeof(line), "Slot %u (0x%x): %s\n", reader, id,
                     m_sandbox->getReaderName(reader).c_str());
            text += line;
            text += reader == 0 && cardInFirst ? "  (token not recognized)\n" : "  (empty)\n";
        }
        return text;
    }
};

TEST_F(SlotClientTest, ListsOneSlotPerReaderFromTheFirstSlotIndex)
{
    // An empty index must number the slots from 0. If this plain listing already differs, the
    // later comparisons would say nothing more, hence ASSERT.
    ASSERT_EQ(listSlots(""), expected(0, false));
    insert(0);
    EXPECT_EQ(listSlots("5"), expected(5, true));
    remove(0);
    EXPECT_EQ(listSlots("5"), expected(5, false));
}

} // namespace
