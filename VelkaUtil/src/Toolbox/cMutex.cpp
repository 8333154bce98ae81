/*
 * Wraps a pthread mutex together with a counter of lock calls, both reached through pointers, so
 * that a scoped object works on the mutex and counter of the one it was made from. Its own mutex
 * is still initialised, and that is the one its destructor deletes.
 */
#include "Toolbox/cMutex.h"

#include "Toolbox/WinSystem.h"

cMutex::cMutex() : m_count(0), m_pCount(&m_count), m_pMutex(&m_mutex)
{
    InitializeCriticalSection(&m_mutex);
}

cMutex::cMutex(cMutex* other) : m_count(0), m_pCount(&m_count), m_pMutex(&m_mutex)
{
    InitializeCriticalSection(&m_mutex);
    if (other != nullptr)
    {
        m_pCount = other->m_pCount;
        m_pMutex = other->m_pMutex;
    }
    lock();
}

cMutex::~cMutex()
{
    if (*m_pCount != 0)
    {
        --*m_pCount;
        pthread_mutex_unlock(m_pMutex);
    }
    DeleteCriticalSection(&m_mutex);
}

void cMutex::lock()
{
    ++*m_pCount;
    pthread_mutex_lock(m_pMutex);
}

void cMutex::unlock()
{
    --*m_pCount;
    pthread_mutex_unlock(m_pMutex);
}

bool cMutex::trylock()
{
    if (pthread_mutex_trylock(m_pMutex) != 0)
        return false;
    ++*m_pCount;
    return true;
}

bool cMutex::islock()
{
    return *m_pCount > 0;
}

void cMutex::initialize()
{
    m_count = 0;
    DeleteCriticalSection(&m_mutex);
    InitializeCriticalSection(&m_mutex);
}
