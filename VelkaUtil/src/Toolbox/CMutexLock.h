#ifndef VELKA_CMUTEXLOCK_H
#define VELKA_CMUTEXLOCK_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "Toolbox/CString.h"

// Lock shared by every process of the machine that uses the same name: a
// one-semaphore System V set keyed from the name. The set outlives the
// object so later users find it.
class CMutexLock
{
public:
    explicit CMutexLock(const CString& name);
    virtual ~CMutexLock();

    // 0xFFFFFFFF waits without limit; n makes at most n attempts 1 ms apart.
    bool Lock(unsigned int attempts);
    // Only releases a lock this object holds.
    bool Unlock();

    bool isValid() const { return m_semId != -1; }
    int getId() const { return m_semId; }

    static int keyFromName(const CString& name);
    // The key the set is opened with: the name's key, or for a name whose
    // key is 0 (which would ask for a private set) kZeroKeySubstitute.
    static key_t semaphoreKey(const CString& name);
    static const int kZeroKeySubstitute = 0x564C4B30;

private:
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    int32_t m_semId;
    // Whether this object took the lock and has not released it.
    std::atomic<bool> m_bHeld;
};

#endif
