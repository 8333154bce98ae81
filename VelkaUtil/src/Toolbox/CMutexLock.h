#ifndef VELKA_CMUTEXLOCK_H
#define VELKA_CMUTEXLOCK_H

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
    bool Unlock();

    bool isValid() const { return m_semId != -1; }
    int getId() const { return m_semId; }

    static int keyFromName(const CString& name);

private:
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    int32_t m_semId;
};

#endif
