// A tiny HTTP/1.0 server on 127.0.0.1 with an ephemeral port, for the
// off-card certificate fetches: each path answers with a fixed status,
// extra header lines and body, or stays silent until the server stops.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pivtest
{

// Serves canned answers on one background thread, one connection at a time. The thread loops in
// serve(), and answer() reads a request, waits at the gate, looks the path up and replies. The
// test thread changes routes and the gate under m_lock, while the stop flag and the request count
// are atomic. Destruction raises the stop flag, opens the gate, joins the thread and only then
// closes the sockets.
class LoopbackHttpServer
{
public:
    struct Route
    {
        int status;
        std::string headers; // extra "Name: value\r\n" lines
        std::string body;
        bool silent;
    };

    LoopbackHttpServer() : m_listener(socket(AF_INET, SOCK_STREAM, 0)), m_port(0), m_stop(false)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        // Port 0 lets the kernel pick a free one, and getsockname() reads back which. If a step
        // fails, m_port stays 0 and no thread starts.
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(m_listener, 16) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~LoopbackHttpServer()
    {
        m_stop = true;
        // m_stop is set before open() takes the lock, so an answer held at the gate sees the flag
        // or gets the notification instead of sitting out its five seconds.
        open();
        if (m_thread.joinable())
            m_thread.join();
        // The server thread fills m_held without a lock, so this must come after the join.
        for (int held : m_held)
            close(held);
        if (m_listener >= 0)
            close(m_listener);
    }

    void route(const std::string& path, Route answer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_routes[path] = std::move(answer);
    }

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // Counted before the gate and the lookup, so held, silent and 404 requests are included.
    int requests() const { return m_requests; }

    // Answers wait until open() (or a few seconds), so a test can look
    // while a fetch is still running.
    void gate()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_gated = true;
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_gated = false;
        }
        m_opened.notify_all();
    }

private:
    void serve()
    {
        while (!m_stop)
        {
            pollfd wait{m_listener, POLLIN, 0};
            // The 20 ms limit lets the loop notice m_stop; a bare accept() would block the join.
            if (poll(&wait, 1, 20) <= 0)
                continue;
            const int client = accept(m_listener, nullptr, nullptr);
            if (client >= 0)
                answer(client);
        }
    }

    void answer(int client)
    {
        std::string request;
        char chunk[1024];
        while (request.find("\r\n\r\n") == std::string::npos)
        {
            pollfd wait{client, POLLIN, 0};
            if (poll(&wait, 1, 1000) <= 0)
                break;
            const ssize_t got = recv(client, chunk, sizeof(chunk), 0);
            if (got <= 0)
                break;
            request.append(chunk, static_cast<size_t>(got));
        }
        ++m_requests;
        // For "GET /certs HTTP/1.0" start is 4 and the next space is at 10, giving the six
        // characters "/certs". With no space at all, npos + 1 wraps to 0.
        const size_t start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        Route found{404, "", "not found", false};
        {
            std::unique_lock<std::mutex> guard(m_lock);
            // Waiting releases the lock, so open() and route() can run meanwhile; the lookup comes
            // afterwards and sees routes changed during the wait.
            m_opened.wait_for(guard, std::chrono::seconds(5), [this] { return !m_gated || m_stop; });
            auto entry = m_routes.find(path);
            if (entry != m_routes.end())
                found = entry->second;
        }
        if (found.silent)
        {
            // The descriptor stays open, so the client gets neither data nor an end of connection.
            m_held.push_back(client);
            return;
        }
        std::string reply = "HTTP/1.0 " + std::to_string(found.status) + " X\r\n" + found.headers +
                            "Content-Length: " + std::to_string(found.body.size()) + "\r\n\r\n" + found.body;
        size_t sent = 0;
        while (sent < reply.size())
        {
            // send() may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a client
            // that has hung up into an error instead of a SIGPIPE that would end the test program.
            const ssize_t n = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        close(client);
    }

    int m_listener;
    int m_port;
    std::atomic<bool> m_stop;
    std::atomic<int> m_requests{0};
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_gated = false;
    std::map<std::string, Route> m_routes;
    std::vector<int> m_held;
    std::thread m_thread;
};

} // namespace pivtest
