#ifndef VELKA_CCRYPTOKIMUTEX_H
#define VELKA_CCRYPTOKIMUTEX_H

#include <mutex>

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
    // Destroys the instance's mutex and forgets the application's
    // callbacks: after C_Finalize nothing of the application's is called,
    // not even at unload, and the library's own lock serialises the calls
    // until the next C_Initialize.
    void release();
    CK_RV lock() const;
    CK_RV unlock() const;

    // The engine's own mutex, taken inside the application's lock whatever
    // lock mode was chosen: the card-event watcher drops tokens under it,
    // so no engine call sees a token freed under it, even when the
    // application asked for no locking.
    void lockInternal() const { m_internal.lock(); }
    void unlockInternal() const { m_internal.unlock(); }

private:
    CCryptokiMutex(const CCryptokiMutex&) = delete;
    CCryptokiMutex& operator=(const CCryptokiMutex&) = delete;

    static CK_CREATEMUTEX Create;
    static CK_DESTROYMUTEX Destroy;
    static CK_LOCKMUTEX Lock;
    static CK_UNLOCKMUTEX Unlock;
    static bool enabled;

    void* m_hMutex;
    mutable std::recursive_mutex m_internal;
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
    explicit CCryptokiLock(const CCryptokiMutex& mutex) : m_mutex(mutex)
    {
        m_mutex.lock();
        m_mutex.lockInternal();
    }
    ~CCryptokiLock()
    {
        m_mutex.unlockInternal();
        m_mutex.unlock();
    }

private:
    CCryptokiLock(const CCryptokiLock&) = delete;
    CCryptokiLock& operator=(const CCryptokiLock&) = delete;
    const CCryptokiMutex& m_mutex;
};

#endif
