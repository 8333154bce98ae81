#ifndef VELKA_TEST_CACHETESTSCOPE_H
#define VELKA_TEST_CACHETESTSCOPE_H

#include <dirent.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "CardModule/CIPCReadWriteLock.h"
#include "CardModule/CSharedMemory.h"

// A name prefix of its own for every cache a test makes, so parallel test
// runs never share segments or locks; the destructor removes every segment
// and lock made under it.
class CacheTestScope
{
public:
    CacheTestScope()
    {
        static std::atomic<unsigned> counter{0};
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        m_prefix = "vtest" + std::to_string(getpid()) + "x" + std::to_string(ts.tv_nsec % 1000000) + "x" +
                   std::to_string(counter++) + "_";
    }
    ~CacheTestScope() { cleanup(); }

    const char* prefix() const { return m_prefix.c_str(); }
    std::string segmentPath(const std::string& name) const
    {
        return "/dev/shm" + std::string(static_cast<const char*>(CSharedMemory::getSystemName(name.c_str())));
    }

    // Removes what a lock of this base name made.
    static void removeLock(const std::string& base)
    {
        std::string full = base + "_Mutex-u" + std::to_string(geteuid());
        int id = semget(static_cast<key_t>(CIPCReadWriteLock::keyFromName(full.c_str())), 0, 0);
        if (id != -1)
            semctl(id, 0, IPC_RMID);
    }

    void cleanup() const
    {
        if (DIR* dir = opendir("/dev/shm"))
        {
            while (dirent* e = readdir(dir))
            {
                if (std::string(e->d_name).rfind(m_prefix, 0) == 0)
                    shm_unlink(("/" + std::string(e->d_name)).c_str());
            }
            closedir(dir);
        }
        removeLock(m_prefix + "GLOBAL_CACHE_LOCK");
        removeLock(m_prefix + "Global\\GLOBAL_CACHE_LOCK");
        removeLock(m_prefix + "lock");
    }

private:
    std::string m_prefix;
};

// Runs body in a child process; its result is the child's exit status.
template <class Body> pid_t spawnChild(Body body)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return pid;
}

// The child's exit status, or 128 + the signal that ended it.
inline int waitChild(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#endif
