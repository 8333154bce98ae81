/*
 * Checks how the provider takes and gives up its lock when an application supplies the mutex
 * callbacks, asks for OS locking or supplies nothing. The callbacks count themselves in one global
 * set of counters, which a test clears before the part it measures, and the tests then compare the
 * counts with the calls made. Further tests let a lock callback throw and load an image that
 * cannot initialise. The fixture loads the library anew for each test, so a lock mode chosen in
 * one does not carry over.
 */
#include <pthread.h>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

#include "ProviderFixture.h"

namespace
{

// Atomic, so that a callback may arrive on another thread than the test's without a data race.
struct Counters
{
    std::atomic<int> create{0}, destroy{0}, lock{0}, unlock{0};
    void clear() { create = destroy = lock = unlock = 0; }
};
Counters g_counts;

// The mutex is allocated here and freed in countDestroy, so the provider has to hand back the very
// pointer it was given.
CK_RV countCreate(CK_VOID_PTR_PTR mutex)
{
    ++g_counts.create;
    *mutex = new pthread_mutex_t(PTHREAD_MUTEX_INITIALIZER);
    return CKR_OK;
}
CK_RV countDestroy(CK_VOID_PTR mutex)
{
    ++g_counts.destroy;
    delete static_cast<pthread_mutex_t*>(mutex);
    return CKR_OK;
}
CK_RV countLock(CK_VOID_PTR mutex)
{
    ++g_counts.lock;
    return pthread_mutex_lock(static_cast<pthread_mutex_t*>(mutex)) == 0 ? CKR_OK : CKR_MUTEX_BAD;
}
CK_RV countUnlock(CK_VOID_PTR mutex)
{
    ++g_counts.unlock;
    return pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)) == 0 ? CKR_OK : CKR_MUTEX_BAD;
}
// Leaves the output pointer unwritten. The table in CallbackCombinations expects this refusal to
// come out of C_Initialize as CKR_CANT_LOCK, not as the callback's own CKR_HOST_MEMORY.
CK_RV failCreate(CK_VOID_PTR_PTR)
{
    return CKR_HOST_MEMORY;
}

CK_C_INITIALIZE_ARGS appCallbacks(CK_FLAGS flags = 0)
{
    CK_C_INITIALIZE_ARGS args = {countCreate, countDestroy, countLock, countUnlock, flags, nullptr};
    return args;
}

} // namespace

using LockTest = ProviderFixture;

// Each export must lock and unlock exactly once, whatever it returns. The results are dropped, and
// session 3 was never opened, so calls bound to fail are counted like the others.
TEST_F(LockTest, ApplicationCallbacksAreTakenOncePerEngineCall)
{
    g_counts.clear();
    CK_C_INITIALIZE_ARGS args = appCallbacks();
    ASSERT_EQ(f->C_Initialize(&args), CKR_OK);
    EXPECT_EQ(g_counts.create, 1);
    EXPECT_EQ(g_counts.lock, 0) << "C_Initialize takes no lock";

    // Static, so that the lambdas can use them while capturing nothing but this.
    static CK_BYTE pin[] = "1234";
    static CK_ULONG length = 0;
    const std::vector<std::function<CK_RV()>> calls = {
        [this]
        {
            CK_INFO i;
            return f->C_GetInfo(&i);
        },
        [this] { return f->C_GetSlotList(CK_FALSE, nullptr, &length); },
        [this]
        {
            CK_TOKEN_INFO i;
            return f->C_GetTokenInfo(0, &i);
        },
        [this] { return f->C_Login(3, CKU_USER, pin, 4); },
        [this] { return f->C_Logout(3); },
        [this] { return f->C_GenerateRandom(3, pin, 4); },
        [this] { return f->C_GetFunctionStatus(3); },
        [this]
        {
            CK_FUNCTION_LIST_PTR list;
            return f->C_GetFunctionList(&list);
        },
    };
    // Compared after every call rather than once at the end, so a call that locks twice cannot
    // hide one that does not lock. The eight calls bring it to 8, and C_Finalize then adds the
    // ninth lock and unlock.
    int expected = 0;
    for (size_t i = 0; i < calls.size(); ++i)
    {
        calls[i]();
        ++expected;
        EXPECT_EQ(g_counts.lock, expected) << "call " << i;
        EXPECT_EQ(g_counts.unlock, expected) << "call " << i;
    }
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(g_counts.lock, expected + 1);
    EXPECT_EQ(g_counts.unlock, expected + 1);
}

TEST_F(LockTest, CallbackCombinations)
{
    struct Row
    {
        const char* what;
        CK_C_INITIALIZE_ARGS args;
        CK_RV rv;
    };
    // The four callbacks must be given together or not at all; the OS locking flag does not excuse
    // a partial set, as the second and third rows show. A complete set with the flag is accepted,
    // but the callbacks stay unused.
    const std::vector<Row> rows = {
        {"create without lock",
         {countCreate, countDestroy, nullptr, countUnlock, 0, nullptr},
         CKR_ARGUMENTS_BAD},
        {"create without destroy",
         {countCreate, nullptr, countLock, countUnlock, CKF_OS_LOCKING_OK, nullptr},
         CKR_ARGUMENTS_BAD},
        {"lock without create",
         {nullptr, nullptr, countLock, nullptr, CKF_OS_LOCKING_OK, nullptr},
         CKR_ARGUMENTS_BAD},
        {"failing create", {failCreate, countDestroy, countLock, countUnlock, 0, nullptr}, CKR_CANT_LOCK},
        {"no callbacks, no flag", {nullptr, nullptr, nullptr, nullptr, 0, nullptr}, CKR_OK},
        {"no callbacks, OS locking",
         {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr},
         CKR_OK},
        {"callbacks and OS locking",
         {countCreate, countDestroy, countLock, countUnlock, CKF_OS_LOCKING_OK, nullptr},
         CKR_OK},
    };
    // A copy of the row, because C_Initialize takes a pointer to non-const arguments and the table
    // is const.
    for (Row row : rows)
    {
        g_counts.clear();
        EXPECT_EQ(f->C_Initialize(&row.args), row.rv) << row.what;
        CK_INFO info;
        if (row.rv == CKR_OK)
        {
            EXPECT_EQ(f->C_GetInfo(&info), CKR_OK) << row.what;
            EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK) << row.what;
        }
        else
        {
            // A refused C_Initialize must leave the library uninitialised, so the next call says
            // so instead of running without a lock.
            EXPECT_EQ(f->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED) << row.what;
        }
        if (row.args.flags & CKF_OS_LOCKING_OK)
        {
            EXPECT_EQ(g_counts.create, 0) << row.what << ": the library's own mutex is used";
        }
    }
}

TEST_F(LockTest, FinalizeDestroysTheApplicationsMutexesAndForgetsItsCallbacks)
{
    // The application's callbacks may be gone once C_Finalize returned (a
    // host that unloads its own code first): nothing of its is called again.
    CK_C_INITIALIZE_ARGS args = appCallbacks();
    g_counts.clear();
    ASSERT_EQ(f->C_Initialize(&args), CKR_OK);
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(g_counts.create, 1);
    EXPECT_EQ(g_counts.destroy, 1);
    g_counts.clear();
    CK_INFO info;
    EXPECT_EQ(f->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    // No arguments now: no lock, the earlier callbacks are not taken again.
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(f->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    // The sum covers the whole second life of the library, from C_Initialize without arguments to
    // C_Finalize. One call through a remembered pointer would make it non-zero.
    EXPECT_EQ(g_counts.create + g_counts.destroy + g_counts.lock + g_counts.unlock, 0);
}

namespace
{

// A lock callback that throws on demand: the way into the library for an
// exception, as an application's C++ callback may let one go.
enum class Throw
{
    Nothing,
    OutOfMemory,
    Other
};
std::atomic<Throw> g_throw{Throw::Nothing};

// The exception leaves before countLock runs, so neither the counter nor the mutex has changed.
// With Nothing set it acts as the plain counting lock.
CK_RV throwingLock(CK_VOID_PTR mutex)
{
    switch (g_throw.load())
    {
    case Throw::OutOfMemory:
        throw std::bad_alloc();
    case Throw::Other:
        throw std::runtime_error("lock refused");
    case Throw::Nothing:
        break;
    }
    return countLock(mutex);
}

} // namespace

TEST_F(LockTest, AnExceptionEndsTheExportWithAReturnValue)
{
    CK_C_INITIALIZE_ARGS args = {countCreate, countDestroy, throwingLock, countUnlock, 0, nullptr};
    ASSERT_EQ(f->C_Initialize(&args), CKR_OK);
    CK_INFO info;
    CK_ULONG count = 0;
    // bad_alloc has a return value of its own; any other exception, here a runtime_error, becomes
    // the general error.
    const struct
    {
        Throw what;
        CK_RV expected;
    } rows[] = {{Throw::OutOfMemory, CKR_HOST_MEMORY}, {Throw::Other, CKR_GENERAL_ERROR}};
    for (const auto& row : rows)
    {
        // Two exports are tried for each kind. The second also shows that the first left nothing
        // behind that would block it or change its answer.
        g_throw = row.what;
        EXPECT_EQ(f->C_GetInfo(&info), row.expected);
        EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), row.expected);
    }
    // Nothing was left locked or half done.
    g_throw = Throw::Nothing;
    EXPECT_EQ(f->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
}

// A test build of the image whose reader service is unreachable.
class NoReaderServiceTest : public ProviderFixture
{
protected:
    // The base class uses this path both to load the image and, in TearDown, to check that it is
    // gone, so overriding it here switches both.
    const char* libraryPath() const override { return VELKA_QELCRYPTOKI_NO_SERVICE_PATH; }
};

TEST_F(NoReaderServiceTest, InitialiseFailsAndLeavesTheLibraryUninitialised)
{
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_GENERAL_ERROR);
    CK_INFO info;
    EXPECT_EQ(f->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    // Not half-initialised: a retry fails the same way, not with 0x191.
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_GENERAL_ERROR);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
}
