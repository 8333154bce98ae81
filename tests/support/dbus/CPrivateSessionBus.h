#ifndef VELKA_TEST_CPRIVATESESSIONBUS_H
#define VELKA_TEST_CPRIVATESESSIONBUS_H

#include <sys/types.h>

#include <string>

namespace velkatest
{

// A session bus of the test's own: dbus-daemon on a socket in a fresh
// folder, admitting only this user (EXTERNAL authentication) and starting
// no services, so nothing on the machine answers on it unasked.
class CPrivateSessionBus
{
public:
    CPrivateSessionBus();
    ~CPrivateSessionBus();
    CPrivateSessionBus(const CPrivateSessionBus&) = delete;
    CPrivateSessionBus& operator=(const CPrivateSessionBus&) = delete;

    // Empty when the daemon did not start.
    const std::string& address() const { return m_address; }
    const std::string& folder() const { return m_folder; }

private:
    std::string m_folder;
    std::string m_address;
    pid_t m_pid = -1;
};

} // namespace velkatest

#endif
