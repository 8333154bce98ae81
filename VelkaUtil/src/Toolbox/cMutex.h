#ifndef VELKA_CMUTEX_H
#define VELKA_CMUTEX_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

// Recursive in-process mutex. Made from another cMutex it is the scoped
// form: it takes the other one at once and releases it when destroyed.
class cMutex
{
public:
    cMutex();
    explicit cMutex(cMutex* other);
    virtual ~cMutex();

    void lock();
    void unlock();
    bool trylock();
    bool islock();
    void initialize();

private:
    cMutex(const cMutex&) = delete;
    cMutex& operator=(const cMutex&) = delete;

    // Shared by every thread that uses the mutex and changed outside it,
    // hence atomic.
    std::atomic<int16_t> m_count;
    std::atomic<int16_t>* m_pCount;
    pthread_mutex_t* m_pMutex;
    pthread_mutex_t m_mutex;
};

#endif
