/*
 * One thread accepts clients and completes each exchange before taking the next, so replies are
 * handed out in connection order. The socket is bound and listening before that thread starts, so
 * a client can connect as soon as the constructor has succeeded. Replies and results are shared
 * under m_lock, while the atomic m_stopping ends the accept loop.
 */
#ifndef VELKA_TEST_CSCRIPTEDGUISERVER_H
#define VELKA_TEST_CSCRIPTEDGUISERVER_H

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velkatest
{

// A PIN dialog server at a path of the test's own: greets each client,
// reads its request line, answers the next scripted reply (nothing once
// they run out), and waits for the client to hang up. Every wait is
// bounded, so a client that misbehaves fails the test instead of hanging.
class CScriptedGuiServer
{
public:
    // One finished connection. The request keeps its newline and whatever arrived with it;
    // clientClosed stays false when a wait ran out first.
    struct Served
    {
        std::string request;
        bool clientClosed = false;
    };

    CScriptedGuiServer(const std::string& path, std::vector<std::string> replies)
        : m_path(path), m_replies(replies.begin(), replies.end())
    {
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
        // bind fails when the path already exists, so a socket file left there is removed first.
        unlink(path.c_str());
        if (m_listener == -1 || bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            listen(m_listener, 4) != 0)
        {
            if (m_listener != -1)
                ::close(m_listener);
            m_listener = -1;
            return;
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~CScriptedGuiServer() { stop(); }

    bool isListening() const { return m_listener != -1; }

    // Ends the serving thread; what it saw stays readable.
    void stop()
    {
        // The thread is joined before the listener it polls is closed. The destructor calls this
        // again after an explicit stop(), which then only repeats the unlink.
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener != -1)
            ::close(m_listener);
        m_listener = -1;
        unlink(m_path.c_str());
    }

    std::vector<Served> served()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_served;
    }

private:
    static bool readable(int fd, int ms)
    {
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }

    void serve()
    {
        while (!m_stopping)
        {
            // The short wait bounds how long an idle server takes to notice m_stopping; a client
            // already being served is finished first.
            if (!readable(m_listener, 50))
                continue;
            int fd = accept(m_listener, nullptr, nullptr);
            if (fd == -1)
                continue;
            serveOne(fd);
            ::close(fd);
        }
    }

    void serveOne(int fd)
    {
        static const char kGreeting[] = "WQCRYPTOKIGUI OK";
        // Sends 16 bytes, without the terminating null. MSG_NOSIGNAL turns a vanished client into
        // an error instead of a SIGPIPE.
        send(fd, kGreeting, sizeof(kGreeting) - 1, MSG_NOSIGNAL);
        Served one;
        char buffer[8192];
        // The request may come in pieces, and each piece gets its own five seconds.
        while (one.request.find('\n') == std::string::npos && readable(fd, 5000))
        {
            ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
            {
                one.clientClosed = true;
                break;
            }
            one.request.append(buffer, static_cast<size_t>(n));
        }
        std::string reply;
        {
            // A reply is used up even if the client hung up early. An empty one takes its turn but
            // sends nothing.
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_replies.empty())
            {
                reply = m_replies.front();
                m_replies.pop_front();
            }
        }
        if (!one.clientClosed && !reply.empty())
            send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        // Further input is discarded; only the end of the connection or an error counts as closed.
        while (!one.clientClosed && readable(fd, 5000))
        {
            if (recv(fd, buffer, sizeof(buffer), 0) <= 0)
                one.clientClosed = true;
        }
        // The entry appears only now, so served() does not show a connection still in progress.
        std::lock_guard<std::mutex> lock(m_lock);
        m_served.push_back(one);
    }

    std::string m_path;
    std::deque<std::string> m_replies;
    std::vector<Served> m_served;
    std::mutex m_lock;
    std::atomic<bool> m_stopping{false};
    int m_listener = -1;
    std::thread m_thread;
};

} // namespace velkatest

#endif
