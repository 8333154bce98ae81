#ifndef VELKA_CIPCREADWRITELOCK_H
#define VELKA_CIPCREADWRITELOCK_H

#include <mutex>
#include <thread>

#include "Toolbox/CString.h"

// Reader-writer lock shared by every process of this user that uses the same
// name. It is one System V set of three semaphores (writer held, readers
// holding, writers waiting), keyed from the name with the uid and created
// 0600. All changes are made with SEM_UNDO, so the kernel releases what a
// process held or was waiting for when it dies, and nobody stays blocked. A
// waiting writer keeps new readers out, so writers are not starved.
class CIPCReadWriteLock
{
public:
    CIPCReadWriteLock(const char* name, unsigned int timeoutMs);
    virtual ~CIPCReadWriteLock();

    // 1 once the lock is held; 0 when it is not valid or the wait ran past
    // the time-out (nothing is then held).
    int WaitToRead();
    int WaitToWrite();
    // Releases what the calling thread holds: its write lock, else one read hold.
    int Done();
    // Opens or creates the semaphore set; the constructor calls it.
    int InitSyncObjects();

    bool isValid() const { return m_valid != 0; }
    int getSemId() const { return m_semId; }
    unsigned int getTimeout() const { return m_timeoutMs; }
    const CString& getMutexName() const { return m_mutexName; }

    // The System V key of a lock name (never IPC_PRIVATE).
    static int keyFromName(const char* name);

private:
    CIPCReadWriteLock(const CIPCReadWriteLock&) = delete;
    CIPCReadWriteLock& operator=(const CIPCReadWriteLock&) = delete;

    bool timedStep(void* ops, unsigned int count);

    // The set is keyed from the first name; the others name its semaphores.
    CString m_mutexName;
    CString m_readName;
    CString m_writeName;
    CString m_flagName;
    unsigned int m_timeoutMs;
    short m_valid;
    int m_semId;

    std::mutex m_holders;
    std::thread::id m_writer;
    unsigned int m_readHolds;
};

#endif
