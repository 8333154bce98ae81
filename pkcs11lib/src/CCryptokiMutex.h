#ifndef VELKA_CCRYPTOKIMUTEX_H
#define VELKA_CCRYPTOKIMUTEX_H

#include "Cryptoki/CryptokiTypes.h"

// The engine lock. Which mutex stands behind it (the application's
// callbacks, the library's own recursive mutex, or none) is chosen once per
// process by the C_Initialize arguments and shared by every instance.
class CCryptokiMutex
{
public:
    CCryptokiMutex();
    virtual ~CCryptokiMutex();

    // Chooses the lock mode; CKR_OK or CKR_ARGUMENTS_BAD.
    static CK_RV initialize(CK_C_INITIALIZE_ARGS& args);
    static bool isEnabled() { return enabled; }

    // Replaces the instance's mutex by a new one in the current mode.
    CK_RV init();
    CK_RV lock() const;
    CK_RV unlock() const;

private:
    CCryptokiMutex(const CCryptokiMutex&) = delete;
    CCryptokiMutex& operator=(const CCryptokiMutex&) = delete;

    static CK_CREATEMUTEX Create;
    static CK_DESTROYMUTEX Destroy;
    static CK_LOCKMUTEX Lock;
    static CK_UNLOCKMUTEX Unlock;
    static bool enabled;

    void* m_hMutex;
};

// The library's own recursive mutex, for CKF_OS_LOCKING_OK.
CK_RV C_CreateMutex(CK_VOID_PTR_PTR mutex);
CK_RV C_DestroyMutex(CK_VOID_PTR mutex);
CK_RV C_LockMutex(CK_VOID_PTR mutex);
CK_RV C_UnlockMutex(CK_VOID_PTR mutex);

// Holds the engine lock for a scope.
class CCryptokiLock
{
public:
    explicit CCryptokiLock(const CCryptokiMutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~CCryptokiLock() { m_mutex.unlock(); }

private:
    CCryptokiLock(const CCryptokiLock&) = delete;
    CCryptokiLock& operator=(const CCryptokiLock&) = delete;
    const CCryptokiMutex& m_mutex;
};

#endif
