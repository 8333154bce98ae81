/*
 * Builds a machine-wide lock from a System V semaphore whose value is 1 when free and 0 when held.
 * The constructor turns the name into a key and opens or creates the set; Lock takes one from the
 * value and Unlock adds it back, both through semStep. If the set cannot be had, the id stays -1
 * and both calls return false.
 */
#include "Toolbox/CMutexLock.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>

#include "Toolbox/WinSystem.h"

namespace
{

#ifndef __APPLE__
union semun
{
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};
#endif

bool semStep(int id, short delta, bool wait)
{
    struct sembuf op;
    op.sem_num = 0;
    op.sem_op = delta;
    // SEM_UNDO has the kernel reverse the step when the process exits, so a holder that dies does
    // not keep the lock.
    op.sem_flg = static_cast<short>(SEM_UNDO | (wait ? 0 : IPC_NOWAIT));
    return semop(id, &op, 1) == 0;
}

} // namespace

int CMutexLock::keyFromName(const CString& name)
{
    uint32_t key = 0;
    const char* text = name;
    for (int i = 0; text[i] != '\0'; ++i)
    {
        int32_t b = static_cast<signed char>(text[i]);
        // Positions wrap every four bytes: "AB" gives 0x4241, while in "ABCDE" the E lands on the
        // A, 0x41 ^ 0x45 = 0x04.
        key ^= static_cast<uint32_t>(b) << (8 * (i % 4));
    }
    return static_cast<int>(key);
}

CMutexLock::CMutexLock(const CString& name) : m_semId(-1)
{
    key_t key = static_cast<key_t>(keyFromName(name));
    int id = semget(key, 1, 0600);
    if (id != -1)
    {
        m_semId = id;
        return;
    }
    if (errno != ENOENT)
        return;
    // Owner-only: another user's process can neither hold nor reset it.
    id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (id == -1)
        return;
    union semun arg;
    arg.val = 1;
    if (semctl(id, 0, SETVAL, arg) == -1)
        return;
    m_semId = id;
}

CMutexLock::~CMutexLock() {}

bool CMutexLock::Lock(unsigned int attempts)
{
    if (m_semId == -1 || attempts == 0)
        return false;
    if (attempts == 0xFFFFFFFFu)
    {
        for (;;)
        {
            if (semStep(m_semId, -1, true))
                return true;
            if (errno != EINTR)
                return false;
        }
    }
    for (unsigned int i = 0; i < attempts; ++i)
    {
        if (semStep(m_semId, -1, false))
            return true;
        // EAGAIN means the semaphore is held; any other error ends the attempts.
        if (errno != EAGAIN)
            return false;
        Sleep(1);
    }
    return false;
}

bool CMutexLock::Unlock()
{
    if (m_semId == -1)
        return false;
    return semStep(m_semId, 1, false);
}
