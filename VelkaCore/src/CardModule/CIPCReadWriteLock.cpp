/*
 * Builds a reader-writer lock between processes from batches of operations on one System V
 * semaphore set. The constructor derives four names, hashes the first into the set's key and opens
 * the set; if that fails, the waits and Done return 0. WaitToRead and WaitToWrite hand a batch to
 * timedStep, which applies it whole or not at all within the time-out, and then record the hold in
 * this object. Done reads that record to choose the semaphore to lower, so a write hold must be
 * released by the thread that took it.
 */
#include "CardModule/CIPCReadWriteLock.h"

#include <errno.h>
#include <stdint.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "Toolbox/CLogger.h"

namespace
{

#ifndef __APPLE__
// semctl takes this union, which glibc leaves to the caller to define, while Apple's headers
// already declare it.
union semun
{
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};
#endif

// Positions in the set, passed as sem_num. The last value is the size of the set, which
// InitSyncObjects also demands of a set that already exists.
enum : unsigned short
{
    kWriterHeld = 0, // 0 or 1
    kReadersHolding = 1,
    kWritersWaiting = 2,
    kSemaphores = 3
};

// A delta of 0 waits for the semaphore to reach zero, a positive one adds, and a negative one
// blocks while the result would fall below zero.
sembuf op(unsigned short sem, short delta, short flags)
{
    sembuf result;
    result.sem_num = sem;
    result.sem_op = delta;
    result.sem_flg = flags;
    return result;
}

// The monotonic clock keeps a change of the wall clock from stretching or cutting a wait. 2 s and
// 345678901 ns give 2345.
long long nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

int CIPCReadWriteLock::keyFromName(const char* name)
{
    // FNV-1a.
    uint32_t hash = 2166136261u;
    for (const char* p = name; p != nullptr && *p != '\0'; ++p)
    {
        hash ^= static_cast<unsigned char>(*p);
        hash *= 16777619u;
    }
    key_t key = static_cast<key_t>(hash);
    // IPC_PRIVATE would make semget create a fresh set at each call, so two processes with the
    // same name would never share one.
    return key == IPC_PRIVATE ? 1 : static_cast<int>(key);
}

CIPCReadWriteLock::CIPCReadWriteLock(const char* name, unsigned int timeoutMs)
    : m_timeoutMs(timeoutMs), m_valid(0), m_semId(-1), m_readHolds(0)
{
    CString base(name != nullptr ? name : "");
    CString user;
    user.Format("-u%u", static_cast<unsigned int>(geteuid()));
    m_mutexName = base + "_Mutex" + user;
    m_readName = base + "_SemRd" + user;
    m_writeName = base + "_SemWr" + user;
    m_flagName = base + "_MemFl" + user;
    InitSyncObjects();
}

CIPCReadWriteLock::~CIPCReadWriteLock() {}

int CIPCReadWriteLock::InitSyncObjects()
{
    if (m_valid)
        return 1;
    key_t key = static_cast<key_t>(keyFromName(m_mutexName));
    // Linux starts a new set at zero, which is exactly "free"; setting the
    // values after creating it would race with a process already using it.
    int id = semget(key, kSemaphores, IPC_CREAT | 0600);
    if (id == -1)
    {
        VELKA_LOGGER->writeLogs(SEV_WARNING, "Cache lock %s unavailable (errno %d)",
                                static_cast<const char*>(m_mutexName), errno);
        return 0;
    }
    // A set under our key that another user made, or that others may use,
    // is not ours to trust.
    semid_ds info;
    union semun arg;
    arg.buf = &info;
    // IPC_CREAT without IPC_EXCL also opens an existing set, and 0600 applies only to a new one.
    // These tests therefore come before m_semId is stored.
    if (semctl(id, 0, IPC_STAT, arg) == -1 || info.sem_perm.uid != geteuid() ||
        info.sem_perm.cuid != geteuid() || (info.sem_perm.mode & 0777) != 0600 ||
        info.sem_nsems != kSemaphores)
    {
        VELKA_LOGGER->writeLogs(SEV_WARNING, "Cache lock %s refused: not a private lock of this user",
                                static_cast<const char*>(m_mutexName));
        return 0;
    }
    m_semId = id;
    m_valid = 1;
    return 1;
}

bool CIPCReadWriteLock::timedStep(void* ops, unsigned int count)
{
    sembuf* list = static_cast<sembuf*>(ops);
    // The deadline is fixed once, so a signal does not restart the time-out: with 500 ms, an
    // interruption after 200 ms leaves 300.
    const long long deadline = nowMs() + m_timeoutMs;
    for (;;)
    {
        long long left = deadline - nowMs();
        if (left < 0)
            left = 0;
#ifdef __linux__
        timespec wait;
        wait.tv_sec = static_cast<time_t>(left / 1000);
        wait.tv_nsec = static_cast<long>(left % 1000) * 1000000;
        if (semtimedop(m_semId, list, count, &wait) == 0)
            return true;
        if (errno == EINTR)
            continue;
        return false;
#else
        for (unsigned int i = 0; i < count; ++i)
            list[i].sem_flg |= IPC_NOWAIT;
        // IPC_NOWAIT turns the wait into a poll about once a millisecond. Testing left after the
        // attempt gives even a zero time-out one try.
        if (semop(m_semId, list, count) == 0)
            return true;
        if ((errno != EAGAIN && errno != EINTR) || left == 0)
            return false;
        usleep(1000);
#endif
    }
}

int CIPCReadWriteLock::WaitToRead()
{
    if (!m_valid)
        return 0;
    // The kernel applies the three together, so no writer can get in between the two zero tests
    // and the added reader.
    sembuf ops[] = {op(kWriterHeld, 0, 0), op(kWritersWaiting, 0, 0), op(kReadersHolding, 1, SEM_UNDO)};
    if (!timedStep(ops, 3))
    {
        VELKA_LOGGER->writeLogs(SEV_WARNING, "Cache lock %s: read wait failed (errno %d)",
                                static_cast<const char*>(m_mutexName), errno);
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_holders);
    ++m_readHolds;
    return 1;
}

int CIPCReadWriteLock::WaitToWrite()
{
    if (!m_valid)
        return 0;
    // This goes up before the wait, because new readers are held back by this count alone while
    // older readers finish.
    sembuf announce = op(kWritersWaiting, 1, SEM_UNDO);
    if (semop(m_semId, &announce, 1) != 0)
        return 0;
    // Operations run in array order, so the zero test of kWriterHeld must precede its increment.
    // Success also takes back the announcement in the same step.
    sembuf ops[] = {op(kWriterHeld, 0, 0), op(kReadersHolding, 0, 0), op(kWriterHeld, 1, SEM_UNDO),
                    op(kWritersWaiting, -1, SEM_UNDO)};
    if (!timedStep(ops, 4))
    {
        // Saved first, since the withdrawal and the logger may change errno.
        int error = errno;
        sembuf withdraw = op(kWritersWaiting, -1, SEM_UNDO | IPC_NOWAIT);
        semop(m_semId, &withdraw, 1);
        VELKA_LOGGER->writeLogs(SEV_WARNING, "Cache lock %s: write wait failed (errno %d)",
                                static_cast<const char*>(m_mutexName), error);
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_holders);
    m_writer = std::this_thread::get_id();
    return 1;
}

int CIPCReadWriteLock::Done()
{
    if (!m_valid)
        return 0;
    std::lock_guard<std::mutex> guard(m_holders);
    sembuf release;
    // A default thread id equals no running thread, so without a writer this test fails and the
    // read count decides.
    if (m_writer == std::this_thread::get_id())
    {
        m_writer = std::thread::id();
        release = op(kWriterHeld, -1, SEM_UNDO | IPC_NOWAIT);
    }
    else if (m_readHolds > 0)
    {
        --m_readHolds;
        // IPC_NOWAIT makes a count already at zero fail instead of blocking while m_holders is
        // locked.
        release = op(kReadersHolding, -1, SEM_UNDO | IPC_NOWAIT);
    }
    else
    {
        // Nothing held here: releasing would take another process's hold.
        return 0;
    }
    return semop(m_semId, &release, 1) == 0 ? 1 : 0;
}
