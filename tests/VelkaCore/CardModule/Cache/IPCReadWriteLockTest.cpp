/*
 * Tests CIPCReadWriteLock between this process and a child that holds the lock. Two pipes fix the
 * order of events: the child writes to one once it has the lock, and waits on the other before
 * letting go. A test therefore calls holder() and awaitHolder() before it tries the lock itself,
 * then letGo() for a child that waits, and waitChild() to collect its exit code. Elapsed time
 * tells a wait that ran out from one that ended early.
 */
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "CacheTestScope.h"
#include "CardModule/CIPCReadWriteLock.h"

namespace
{

using Clock = std::chrono::steady_clock;

// Uses a steady clock, so a change of the system time does not disturb the measurement. The cast
// drops fractions: 199.9 ms counts as 199.
long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class IPCReadWriteLockTest : public ::testing::Test
{
protected:
    std::string name() const { return std::string(scope.prefix()) + "lock"; }

    // A child that takes the lock, tells us, and then either dies holding it
    // or holds it until we write to the pipe.
    pid_t holder(bool write, bool dieHolding)
    {
        // The pipes must exist before the child is started, so that both processes hold their
        // ends. Each call makes a new pair.
        if (pipe(ready) != 0 || pipe(release) != 0)
            return -1;
        std::string lockName = name();
        return spawnChild(
            [=]
            {
                CIPCReadWriteLock lock(lockName.c_str(), 1000);
                // Exit codes 1 to 4 name the step that failed in the child.
                if (!(write ? lock.WaitToWrite() : lock.WaitToRead()))
                    return 1;
                char byte = 1;
                if (::write(ready[1], &byte, 1) != 1)
                    return 2;
                // Leaves without calling Done(), so the lock is still held when the child ends.
                if (dieHolding)
                    return 0;
                if (::read(release[0], &byte, 1) != 1)
                    return 3;
                return lock.Done() == 1 ? 0 : 4;
            });
    }
    void awaitHolder()
    {
        // Blocks until the child has the lock; without this the test could take the lock first.
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    }
    void letGo()
    {
        char byte = 1;
        ASSERT_EQ(::write(release[1], &byte, 1), 1);
    }

    CacheTestScope scope;
    int ready[2] = {-1, -1};
    int release[2] = {-1, -1};
};

TEST_F(IPCReadWriteLockTest, ReadersShareWritersExclude)
{
    CIPCReadWriteLock lock(name().c_str(), 200);
    ASSERT_TRUE(lock.isValid());
    pid_t child = holder(false, false);
    awaitHolder();
    EXPECT_EQ(lock.WaitToRead(), 1);
    EXPECT_EQ(lock.Done(), 1);
    auto start = Clock::now();
    EXPECT_EQ(lock.WaitToWrite(), 0);
    // Slightly below the 200 ms time-out, to allow for rounding in the timers.
    EXPECT_GE(msSince(start), 190);
    letGo();
    EXPECT_EQ(waitChild(child), 0);
    EXPECT_EQ(lock.WaitToWrite(), 1);
    EXPECT_EQ(lock.Done(), 1);
    // Nothing held: nothing released.
    EXPECT_EQ(lock.Done(), 0);
}

TEST_F(IPCReadWriteLockTest, AWaitIsBoundedByTheTimeOut)
{
    CIPCReadWriteLock lock(name().c_str(), 300);
    pid_t child = holder(true, false);
    awaitHolder();
    auto start = Clock::now();
    // A held write lock keeps out readers here and writers below. The upper limit of 5000 ms is
    // wide, to leave room for a slow machine.
    EXPECT_EQ(lock.WaitToRead(), 0);
    long long waited = msSince(start);
    EXPECT_GE(waited, 290);
    EXPECT_LT(waited, 5000);
    EXPECT_EQ(lock.WaitToWrite(), 0);
    letGo();
    EXPECT_EQ(waitChild(child), 0);
    // The writer that gave up waiting does not keep readers out.
    EXPECT_EQ(lock.WaitToRead(), 1);
    EXPECT_EQ(lock.Done(), 1);
}

TEST_F(IPCReadWriteLockTest, AHolderThatDiesLeavesNobodyBlocked)
{
    // Covers a dead writer and a dead reader, as either could leave its mark on the lock for good.
    for (bool write : {true, false})
    {
        CIPCReadWriteLock lock(name().c_str(), 2000);
        pid_t child = holder(write, true);
        awaitHolder();
        EXPECT_EQ(waitChild(child), 0);
        auto start = Clock::now();
        EXPECT_EQ(lock.WaitToWrite(), 1) << write;
        // Well under the 2000 ms time-out: the lock was free already, not merely obtained at the
        // end of a long wait.
        EXPECT_LT(msSince(start), 1000) << write;
        EXPECT_EQ(lock.Done(), 1);
    }
}

TEST_F(IPCReadWriteLockTest, TheSetIsPrivateAndNamedForTheUser)
{
    CIPCReadWriteLock lock(name().c_str(), 100);
    ASSERT_TRUE(lock.isValid());
    std::string suffix = "-u" + std::to_string(geteuid());
    // The user's id comes last: for user 1000 the name ends in "lock_Mutex-u1000".
    std::string mutexName = static_cast<const char*>(lock.getMutexName());
    EXPECT_EQ(mutexName, name() + "_Mutex" + suffix);
    semid_ds info;
    ASSERT_EQ(semctl(lock.getSemId(), 0, IPC_STAT, &info), 0);
    EXPECT_EQ(info.sem_perm.mode & 0777, 0600u);
    EXPECT_EQ(info.sem_perm.uid, geteuid());

    // A set under our key that others may use is not trusted.
    ASSERT_EQ(semctl(lock.getSemId(), 0, IPC_RMID), 0);
    // The old set is removed first, since semget without IPC_EXCL would return it. The new one
    // gets the key derived from the same name, but mode 0666.
    int planted =
        semget(static_cast<key_t>(CIPCReadWriteLock::keyFromName(mutexName.c_str())), 3, IPC_CREAT | 0666);
    ASSERT_NE(planted, -1);
    CIPCReadWriteLock refused(name().c_str(), 100);
    EXPECT_FALSE(refused.isValid());
    // A lock that is not valid fails at once on use instead of running without protection.
    EXPECT_EQ(refused.WaitToRead(), 0);
    // System V semaphore sets outlive the process, so the test must remove its own.
    semctl(planted, 0, IPC_RMID);
}

} // namespace
