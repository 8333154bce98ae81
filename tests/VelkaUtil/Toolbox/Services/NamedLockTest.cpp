/*
 * Tests a named lock that processes share through a System V semaphore set whose key is computed
 * from the name. The semaphore holds 1 while the lock is free and 0 while it is held, and the
 * tests read it directly with semctl beside the lock's own results. Forked children play the other
 * process and report through their exit codes.
 */
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "Toolbox/CMutexLock.h"

namespace
{

TEST(NamedLock, KeyOfTheModuleFactoryLock)
{
    // Pins the computed key: a different one would lead to a different semaphore set.
    EXPECT_EQ(CMutexLock::keyFromName("ModuleFactoryLock"), 86127184);
    EXPECT_EQ(CMutexLock::keyFromName(""), 0);
}

// A name of its own per run, and the set removed afterwards.
class NamedLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        name = "VelkaTestLock-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        key_t key = static_cast<key_t>(CMutexLock::keyFromName(name.c_str()));
        // Without IPC_CREAT this only finds an existing set, such as one left by an aborted run
        // with the same process id.
        int stale = semget(key, 1, 0600);
        if (stale != -1)
            semctl(stale, 0, IPC_RMID);
    }
    // Semaphore sets outlive the process, so the set has to be removed explicitly.
    void TearDown() override
    {
        key_t key = static_cast<key_t>(CMutexLock::keyFromName(name.c_str()));
        int id = semget(key, 1, 0600);
        if (id != -1)
            semctl(id, 0, IPC_RMID);
    }
    std::string name;
};

TEST_F(NamedLockTest, CreatedFreeAndOwnerOnly)
{
    CMutexLock lock(name.c_str());
    ASSERT_TRUE(lock.isValid());
    struct semid_ds info;
    // On Linux the caller has to define this union for semctl itself.
    union
    {
        int val;
        struct semid_ds* buf;
    } arg;
    arg.buf = &info;
    ASSERT_EQ(semctl(lock.getId(), 0, IPC_STAT, arg), 0);
    EXPECT_EQ(info.sem_perm.mode & 0777, 0600u);
    EXPECT_EQ(semctl(lock.getId(), 0, GETVAL), 1);

    // The argument is the number of tries, so zero makes none.
    EXPECT_FALSE(lock.Lock(0)); // even on a free lock
    EXPECT_TRUE(lock.Lock(1));
    EXPECT_EQ(semctl(lock.getId(), 0, GETVAL), 0);
    EXPECT_TRUE(lock.Unlock());
    EXPECT_EQ(semctl(lock.getId(), 0, GETVAL), 1);
}

TEST_F(NamedLockTest, AnotherProcessSharesItWithoutResettingIt)
{
    CMutexLock lock(name.c_str());
    ASSERT_TRUE(lock.Lock(0xFFFFFFFFu));

    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        // 1: not the same set, 2: reset, 3: locked though held,
        // 4: did not try three times.
        CMutexLock other(name.c_str());
        if (!other.isValid() || other.getId() != lock.getId())
            _exit(1);
        // Opening an existing set must leave its value alone; setting it back to 1 would free a
        // lock the parent still holds.
        if (semctl(other.getId(), 0, GETVAL) != 0)
            _exit(2);
        auto start = std::chrono::steady_clock::now();
        if (other.Lock(3))
            _exit(3);
        auto ms =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                .count();
        if (ms < 2500)
            _exit(4);
        // _exit ends the child without running destructors or the rest of the test program.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_TRUE(lock.Unlock());
    child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        CMutexLock other(name.c_str());
        // Exits holding it: the undo on exit gives it back.
        _exit(other.Lock(3) ? 0 : 1);
    }
    // Waiting first ensures the child is gone and its undo applied before the parent tries the
    // lock once.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(lock.Lock(1));
    EXPECT_TRUE(lock.Unlock());
}

} // namespace
