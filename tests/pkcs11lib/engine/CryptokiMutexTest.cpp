/*
 * Exercises the C-style mutex functions and the lock object built on them, checking the return
 * codes for nested, surplus and null-handle calls. Enabling is shared static state: the last test
 * switches it on through initialize and nothing here switches it off, so the test that expects
 * isEnabled to be false has to run before it in the same process.
 */
#include <gtest/gtest.h>

#include "CCryptokiMutex.h"

TEST(CryptokiMutex, OwnMutexIsRecursiveAndChecksItsHandle)
{
    void* mutex = nullptr;
    ASSERT_EQ(C_CreateMutex(&mutex), CKR_OK);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(C_LockMutex(mutex), CKR_OK);
    EXPECT_EQ(C_LockMutex(mutex), CKR_OK);
    EXPECT_EQ(C_UnlockMutex(mutex), CKR_OK);
    EXPECT_EQ(C_UnlockMutex(mutex), CKR_OK);
    // Not held any more.
    EXPECT_EQ(C_UnlockMutex(mutex), CKR_MUTEX_BAD);
    EXPECT_EQ(C_DestroyMutex(mutex), CKR_OK);

    EXPECT_EQ(C_LockMutex(nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_UnlockMutex(nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_DestroyMutex(nullptr), CKR_ARGUMENTS_BAD);
}

TEST(CryptokiMutex, WithoutMutexLockAndUnlockDoNothing)
{
    CCryptokiMutex lock;
    EXPECT_EQ(lock.lock(), CKR_OK);
    EXPECT_EQ(lock.unlock(), CKR_OK);
    EXPECT_FALSE(CCryptokiMutex::isEnabled());
}

TEST(CryptokiMutex, OsLockingGivesTheLibrarysOwnMutex)
{
    CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    ASSERT_EQ(CCryptokiMutex::initialize(args), CKR_OK);
    EXPECT_TRUE(CCryptokiMutex::isEnabled());
    CCryptokiMutex lock;
    ASSERT_EQ(lock.init(), CKR_OK);
    EXPECT_EQ(lock.lock(), CKR_OK);
    EXPECT_EQ(lock.lock(), CKR_OK);
    EXPECT_EQ(lock.unlock(), CKR_OK);
    EXPECT_EQ(lock.unlock(), CKR_OK);
    // Two locks were matched by two unlocks, so the third finds nothing held; a lock object
    // without a mutex would answer CKR_OK here.
    EXPECT_EQ(lock.unlock(), CKR_MUTEX_BAD) << "a real mutex stands behind the lock";
}
