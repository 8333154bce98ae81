/*
 * Implements a small set of Win32-named calls on POSIX: time, sleep, ids, recursive mutexes,
 * events and dynamic libraries. An event is a heap-allocated EventBlock handed out as an opaque
 * pointer; its mutex guards the waiter count and the closed flag. CloseEvent wakes the waiters,
 * and whoever finds the event closed with no waiters left frees the block. The pointer must
 * therefore not be used in new calls once CloseEvent has been called.
 */
#include "Toolbox/WinSystem.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#ifdef __APPLE__
#include <sys/sysctl.h>
#include <sys/time.h>
#endif

namespace
{

// Boot time in seconds since the epoch, or -1.
long long bootTimeSeconds()
{
#ifdef __APPLE__
    struct timeval boot;
    size_t size = sizeof(boot);
    int mib[2] = {CTL_KERN, KERN_BOOTTIME};
    if (sysctl(mib, 2, &boot, &size, nullptr, 0) != 0 || boot.tv_sec == 0)
        return -1;
    return boot.tv_sec;
#else
    // The e flag closes the descriptor on exec, so child programs do not inherit it.
    FILE* f = fopen("/proc/stat", "re");
    if (f == nullptr)
        return -1;
    long long boot = -1;
    char line[256];
    while (fgets(line, sizeof(line), f) != nullptr)
    {
        if (sscanf(line, "btime %lld", &boot) == 1)
            break;
    }
    fclose(f);
    return boot;
#endif
}

struct EventBlock
{
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    // Threads inside WaitForEvent; the block is freed when the last one
    // leaves after CloseEvent, never under a waiter.
    int waiters;
    bool closed;
};

void initRecursive(pthread_mutex_t* m)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

void destroyEvent(EventBlock* ev)
{
    pthread_mutex_destroy(&ev->mutex);
    pthread_cond_destroy(&ev->cond);
    memset(ev, 0, sizeof(*ev));
    delete ev;
}

#ifdef __APPLE__
// CreateEvent and WaitForEvent must use the same clock, or deadlines would be meaningless. macOS
// has no pthread_condattr_setclock, so the default realtime clock is used there.
const clockid_t kEventClock = CLOCK_REALTIME;
#else
const clockid_t kEventClock = CLOCK_MONOTONIC;
#endif

} // namespace

unsigned int GetTickCount()
{
    long long boot = bootTimeSeconds();
    if (boot < 0)
        return 0xFFFFFFFFu;
    long long seconds = static_cast<long long>(time(nullptr)) - boot;
    // Reduced to 32 bits, so the count wraps after about 49.7 days: 4294968 seconds give 704.
    return static_cast<unsigned int>(static_cast<uint64_t>(seconds) * 1000u);
}

void Sleep(unsigned int milliseconds)
{
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // nanosleep writes the time left back into ts, so a sleep interrupted by a signal goes on for
    // the remainder only.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
}

unsigned long GetCurrentThreadId()
{
    return (unsigned long)(uintptr_t)pthread_self();
}

unsigned int GetCurrentProcessId()
{
    return static_cast<unsigned int>(getpid());
}

void InitializeCriticalSection(pthread_mutex_t* section)
{
    if (section != nullptr)
        initRecursive(section);
}

void DeleteCriticalSection(pthread_mutex_t* section)
{
    if (section != nullptr)
        pthread_mutex_destroy(section);
}

// Returns 0 on success and also for a null section, which locks nothing. The mutexes are
// recursive, so each successful enter needs its own leave.
int EnterCriticalSection(pthread_mutex_t* section)
{
    return section == nullptr ? 0 : pthread_mutex_lock(section);
}

int LeaveCriticalSection(pthread_mutex_t* section)
{
    return section == nullptr ? 0 : pthread_mutex_unlock(section);
}

void* CreateEvent()
{
    EventBlock* ev = new (std::nothrow) EventBlock;
    if (ev == nullptr)
        return nullptr;
    memset(ev, 0, sizeof(*ev));
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
#ifndef __APPLE__
    pthread_condattr_setclock(&attr, kEventClock);
#endif
    int rc = pthread_cond_init(&ev->cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0)
    {
        delete ev;
        return nullptr;
    }
    initRecursive(&ev->mutex);
    return ev;
}

bool SetEvent(void* event)
{
    if (event == nullptr)
        return false;
    EventBlock* ev = static_cast<EventBlock*>(event);
    // Holding the mutex keeps the signal from falling between a waiter's registration and its
    // sleep.
    pthread_mutex_lock(&ev->mutex);
    int rc = pthread_cond_signal(&ev->cond);
    pthread_mutex_unlock(&ev->mutex);
    return rc == 0;
}

unsigned int WaitForEvent(void* event, unsigned int milliseconds)
{
    if (event == nullptr)
        return 0xFFFFFFFFu;
    EventBlock* ev = static_cast<EventBlock*>(event);
    pthread_mutex_lock(&ev->mutex);
    if (!ev->closed)
    {
        ++ev->waiters;
        if (milliseconds == 0xFFFFFFFFu)
        {
            pthread_cond_wait(&ev->cond, &ev->mutex);
        }
        else
        {
            struct timespec deadline;
            clock_gettime(kEventClock, &deadline);
            deadline.tv_sec += milliseconds / 1000;
            deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
            // tv_nsec must stay below one second. At 700000000 ns, a wait of 1500 ms adds 1 s and
            // reaches 1200000000 ns, which becomes one more second and 200000000 ns.
            if (deadline.tv_nsec >= 1000000000L)
            {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
            pthread_cond_timedwait(&ev->cond, &ev->mutex, &deadline);
        }
        --ev->waiters;
    }
    // Decided under the lock but acted on after unlocking, since a locked mutex must not be
    // destroyed. With two waiters on a closed event, the first to leave sees one remaining and the
    // second frees the block.
    bool last = ev->closed && ev->waiters == 0;
    pthread_mutex_unlock(&ev->mutex);
    if (last)
        destroyEvent(ev);
    return 0xFFFFFFFFu;
}

bool CloseEvent(void* event)
{
    if (event == nullptr)
        return false;
    EventBlock* ev = static_cast<EventBlock*>(event);
    pthread_mutex_lock(&ev->mutex);
    ev->closed = true;
    // Nobody can signal a closed event, so every waiter is let go.
    pthread_cond_broadcast(&ev->cond);
    bool unused = ev->waiters == 0;
    pthread_mutex_unlock(&ev->mutex);
    if (unused)
        destroyEvent(ev);
    return true;
}

void* LoadLibrary(const char* path)
{
    // dlopen would take a null path as the main program and return a handle to it.
    if (path == nullptr)
        return nullptr;
    // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
    // keeps the symbols from resolving references in libraries loaded later.
    return dlopen(path, RTLD_LOCAL | RTLD_NOW);
}

bool FreeLibrary(void* handle)
{
    return handle == nullptr || dlclose(handle) == 0;
}

void* GetProcAddress(void* handle, const char* name)
{
    // On glibc a null handle equals RTLD_DEFAULT, so without this check dlsym would search the
    // whole process.
    if (handle == nullptr || name == nullptr)
        return nullptr;
    return dlsym(handle, name);
}
