#include "CVpcdConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CApduTrace.h"
#include "CVirtualCard.h"
#include "CVpcdLink.h"

namespace pcsctest
{

namespace
{

// A TCP socket of the namespace `netnsFd`, made by this thread after a
// temporary switch; -1 with errno set on failure.
int socketInNamespace(int netnsFd, std::string* error)
{
    if (netnsFd < 0)
        return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (own < 0)
    {
        if (error)
            *error = std::string("cannot open own network namespace: ") + std::strerror(errno);
        return -1;
    }
    if (::setns(netnsFd, CLONE_NEWNET) != 0)
    {
        if (error)
            *error = std::string("setns into the sandbox's network namespace: ") + std::strerror(errno);
        ::close(own);
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int saved = errno;
    if (::setns(own, CLONE_NEWNET) != 0)
    {
        // A thread left in the sandbox's namespace would reach the wrong
        // network for the rest of the process's life.
        std::abort();
    }
    ::close(own);
    errno = saved;
    return fd;
}

} // namespace

CVpcdConnection::CVpcdConnection(CVirtualCard& card, std::shared_ptr<CApduTrace> trace, std::string label)
    : m_card(card), m_trace(std::move(trace)), m_label(std::move(label))
{
}

CVpcdConnection::~CVpcdConnection()
{
    remove();
}

bool CVpcdConnection::connect(std::uint16_t port, int netnsFd, std::string* error,
                              std::chrono::milliseconds timeout)
{
    if (m_fd >= 0)
    {
        if (error)
            *error = "card already inserted";
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        std::string socketError;
        const int fd = socketInNamespace(netnsFd, &socketError);
        if (fd < 0)
        {
            if (error)
                *error = socketError.empty() ? std::string("socket: ") + std::strerror(errno) : socketError;
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        {
            m_fd = fd;
            if (m_trace)
                m_trace->writeLine(m_label, "inserted (port " + std::to_string(port) + ")");
            return true;
        }
        const int reason = errno;
        ::close(fd);
        // The reader's port opens only when pcscd has loaded the driver.
        if (reason != ECONNREFUSED || std::chrono::steady_clock::now() >= deadline)
        {
            if (error)
                *error = "connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(reason);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void CVpcdConnection::start()
{
    if (m_fd < 0 || m_thread.joinable())
        return;
    m_serving = true;
    m_thread = std::thread([this] { run(); });
}

void CVpcdConnection::run()
{
    m_serving = true;
    CVpcdLink link(m_fd);
    Bytes message, reply;
    while (link.readMessage(message))
    {
        if (m_card.handleMessage(message, reply, m_trace.get(), m_label) && !link.writeMessage(reply))
            break;
    }
    m_serving = false;
}

void CVpcdConnection::remove()
{
    if (m_fd < 0)
        return;
    // Wakes the serving thread's recv(); the descriptor is closed only after
    // the thread is gone, so its number cannot be reused under it.
    ::shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_fd);
    m_fd = -1;
    if (m_trace)
        m_trace->writeLine(m_label, "removed");
}

} // namespace pcsctest
