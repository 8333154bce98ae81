/*
 * Gives each instance one mutex, made and used through four static function pointers that
 * initialize() sets to the application's callbacks or to the pthread functions at the end.
 * Choosing a mode does not touch an existing instance, so init() has to follow initialize() before
 * the instance gets a mutex of that mode. Without a mutex, lock() and unlock() do nothing and
 * return CKR_OK.
 */
#include "CCryptokiMutex.h"

#include <pthread.h>
#include <stdlib.h>

CK_CREATEMUTEX CCryptokiMutex::Create = nullptr;
CK_DESTROYMUTEX CCryptokiMutex::Destroy = nullptr;
CK_LOCKMUTEX CCryptokiMutex::Lock = nullptr;
CK_UNLOCKMUTEX CCryptokiMutex::Unlock = nullptr;
bool CCryptokiMutex::enabled = false;

CCryptokiMutex::CCryptokiMutex() : m_hMutex(nullptr)
{
    // An instance built before initialize() gets no mutex here, as the pointers start out null;
    // init() supplies it later.
    if (enabled && Create != nullptr)
        Create(&m_hMutex);
}

CCryptokiMutex::~CCryptokiMutex()
{
    if (m_hMutex != nullptr && Destroy != nullptr)
        Destroy(m_hMutex);
}

CK_RV CCryptokiMutex::initialize(CK_C_INITIALIZE_ARGS& args)
{
    // Cleared first, so a refused call or one that asks for no locking leaves it off. The pointers
    // may still hold an earlier choice, which is why init() tests enabled as well as Create.
    enabled = false;
    const bool osLocking = (args.flags & CKF_OS_LOCKING_OK) != 0;
    if (args.CreateMutex != nullptr)
    {
        if (args.DestroyMutex == nullptr || args.LockMutex == nullptr || args.UnlockMutex == nullptr)
            return CKR_ARGUMENTS_BAD;
        // With both callbacks and CKF_OS_LOCKING_OK given, the pthread functions are used and the
        // callbacks are not stored.
        if (osLocking)
        {
            Create = C_CreateMutex;
            Destroy = C_DestroyMutex;
            Lock = C_LockMutex;
            Unlock = C_UnlockMutex;
        }
        else
        {
            Create = args.CreateMutex;
            Destroy = args.DestroyMutex;
            Lock = args.LockMutex;
            Unlock = args.UnlockMutex;
        }
        enabled = true;
        return CKR_OK;
    }
    if (args.DestroyMutex != nullptr || args.LockMutex != nullptr || args.UnlockMutex != nullptr)
        return CKR_ARGUMENTS_BAD;
    if (osLocking)
    {
        Create = C_CreateMutex;
        Destroy = C_DestroyMutex;
        Lock = C_LockMutex;
        Unlock = C_UnlockMutex;
        enabled = true;
    }
    return CKR_OK;
}

CK_RV CCryptokiMutex::init()
{
    if (m_hMutex != nullptr && Destroy != nullptr)
    {
        // If this fails the old handle stays in place, so the instance does not lose track of a
        // mutex that still exists.
        CK_RV rv = Destroy(m_hMutex);
        if (rv != CKR_OK)
            return rv;
    }
    m_hMutex = nullptr;
    if (!enabled || Create == nullptr)
        return CKR_OK;
    return Create(&m_hMutex);
}

void CCryptokiMutex::release()
{
    if (m_hMutex != nullptr && Destroy != nullptr)
        Destroy(m_hMutex);
    m_hMutex = nullptr;
    // The pthread functions do not depend on the application, so they and enabled stay set and
    // init() can make a new mutex without another initialize().
    if (Create == C_CreateMutex)
        return;
    Create = nullptr;
    Destroy = nullptr;
    Lock = nullptr;
    Unlock = nullptr;
    enabled = false;
}

CK_RV CCryptokiMutex::lock() const
{
    if (m_hMutex == nullptr || Lock == nullptr)
        return CKR_OK;
    return Lock(m_hMutex);
}

CK_RV CCryptokiMutex::unlock() const
{
    if (m_hMutex == nullptr || Unlock == nullptr)
        return CKR_OK;
    return Unlock(m_hMutex);
}

CK_RV C_CreateMutex(CK_VOID_PTR_PTR mutex)
{
    if (mutex == nullptr)
        return CKR_ARGUMENTS_BAD;
    pthread_mutex_t* block = static_cast<pthread_mutex_t*>(malloc(sizeof(pthread_mutex_t)));
    if (block == nullptr)
        return CKR_HOST_MEMORY;
    pthread_mutexattr_t attributes;
    bool made = pthread_mutexattr_init(&attributes) == 0;
    if (made)
    {
        // Recursive, so a thread that holds the lock can take it again without blocking itself.
        // The attributes may be destroyed right after, as an initialised mutex no longer depends
        // on them.
        made = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
               pthread_mutex_init(block, &attributes) == 0;
        pthread_mutexattr_destroy(&attributes);
    }
    if (!made)
    {
        free(block);
        return CKR_HOST_MEMORY;
    }
    *mutex = block;
    return CKR_OK;
}

CK_RV C_DestroyMutex(CK_VOID_PTR mutex)
{
    if (mutex == nullptr)
        return CKR_ARGUMENTS_BAD;
    // When pthread refuses, the block is not freed, since another thread may still be using it.
    if (pthread_mutex_destroy(static_cast<pthread_mutex_t*>(mutex)) != 0)
        return CKR_MUTEX_BAD;
    free(mutex);
    return CKR_OK;
}

CK_RV C_LockMutex(CK_VOID_PTR mutex)
{
    if (mutex == nullptr)
        return CKR_ARGUMENTS_BAD;
    return pthread_mutex_lock(static_cast<pthread_mutex_t*>(mutex)) == 0 ? CKR_OK : CKR_MUTEX_BAD;
}

CK_RV C_UnlockMutex(CK_VOID_PTR mutex)
{
    if (mutex == nullptr)
        return CKR_ARGUMENTS_BAD;
    return pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)) == 0 ? CKR_OK : CKR_MUTEX_BAD;
}
