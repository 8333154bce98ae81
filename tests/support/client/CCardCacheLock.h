#ifndef VELKA_TEST_CCARDCACHELOCK_H
#define VELKA_TEST_CCARDCACHELOCK_H

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace velkatest
{

// Held by a test that turns the card cache on, for as long as it runs. The
// cache lives in the user's shared-memory segments, named by card serial,
// which virtual cards of one kind share: tests of every build of the
// machine that use it take their turns.
class CCardCacheLock
{
public:
    CCardCacheLock()
    {
        const std::string path = "/tmp/velka-card-cache-" + std::to_string(geteuid()) + ".lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~CCardCacheLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CCardCacheLock(const CCardCacheLock&) = delete;
    CCardCacheLock& operator=(const CCardCacheLock&) = delete;

private:
    int m_fd = -1;
};

} // namespace velkatest

#endif
