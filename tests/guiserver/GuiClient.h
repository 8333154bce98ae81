/*
 * Gives the tests a plain socket client for the dialog server and a temporary folder for the
 * server's socket. A test connects a CRawClient to CSocketDir::socket(), reads the greeting and
 * sends lines built by request().
 */
#ifndef VELKA_GUICLIENT_H
#define VELKA_GUICLIENT_H

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "Toolbox/CUtils.h"

namespace guitest
{

// The length is passed along, so zero bytes survive. toBase64 returns a buffer that the caller
// releases with free().
inline std::string b64(const std::string& bytes)
{
    char* text = CUtils::toBase64(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<unsigned int>(bytes.size()));
    std::string out(text);
    free(text);
    return out;
}

// A request line: each parameter is given with its prefix ("S:..", "I:..").
inline std::string request(const std::string& command, std::initializer_list<std::string> params)
{
    // The command name stays plain and each parameter is encoded, so spaces inside a text cannot
    // be taken for separators: "I:3" becomes "SToz". A space follows the last parameter too,
    // before the newline.
    std::string line = command + " ";
    for (const std::string& p : params)
        line += b64(p) + " ";
    return line + "\n";
}

// A client that speaks the dialog protocol byte for byte.
class CRawClient
{
public:
    ~CRawClient() { close(); }

    // Call close() before connecting again, because m_fd is overwritten. A path longer than
    // sun_path is cut off.
    bool connectTo(const std::string& path)
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
        return m_fd != -1 && connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    // One read, as the protocol's clients do; empty when nothing came in ms.
    std::string readOnce(int ms)
    {
        struct pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return std::string();
        char buffer[4096];
        ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
        // End of stream also makes poll report the socket as ready. A timeout returns the same
        // empty string, and hungUp() tells the two apart.
        if (n <= 0)
        {
            m_hungUp = true;
            return std::string();
        }
        return std::string(buffer, static_cast<size_t>(n));
    }
    bool sendLine(const std::string& line)
    {
        // MSG_NOSIGNAL turns a closed peer into a false result instead of SIGPIPE. A partial send
        // counts as failure.
        return send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    }
    bool hungUp() const { return m_hungUp; }
    void close()
    {
        if (m_fd != -1)
            ::close(m_fd);
        // Makes a second close harmless, such as the destructor's after an explicit one.
        m_fd = -1;
    }

private:
    int m_fd = -1;
    bool m_hungUp = false;
};

// A private 0700 folder for a server's socket, removed at the end.
class CSocketDir
{
public:
    CSocketDir()
    {
        char name[] = "/tmp/guisvr-XXXXXX";
        m_path = mkdtemp(name);
    }
    // Removes everything in the folder, including server logs, so servers using it should be
    // stopped first.
    ~CSocketDir()
    {
        std::string cmd = "rm -rf '" + m_path + "'";
        if (system(cmd.c_str()) != 0)
            m_path.clear();
    }
    const std::string& path() const { return m_path; }
    std::string socket() const { return m_path + "/velka-gui.socket"; }

private:
    std::string m_path;
};

} // namespace guitest

#endif
