/*
 * Moves length-prefixed messages over a connected socket, turning TCP's byte stream back into
 * whole messages. Reading takes the two length bytes first and then exactly that many more;
 * writing builds one frame and sends until nothing is left. A false result can leave the stream in
 * the middle of a frame, so the link cannot be resumed after it.
 */
#include "CVpcdLink.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace pcsctest
{

CVpcdLink::CVpcdLink(int fd) : m_fd(fd)
{
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool CVpcdLink::readExact(std::uint8_t* buffer, std::size_t length)
{
    const int one = 1;
    while (length)
    {
        const ssize_t n = ::recv(m_fd, buffer, length, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of stream, which fails even if part of the message has already arrived.
        if (n <= 0)
            return false;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        buffer += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CVpcdLink::readMessage(Bytes& message)
{
    std::uint8_t header[2];
    if (!readExact(header, 2))
        return false;
    // For example, 01 2C gives 300 bytes; 00 00 is a valid empty message and needs no second read.
    message.resize(static_cast<std::size_t>(header[0] << 8 | header[1]));
    return message.empty() || readExact(message.data(), message.size());
}

bool CVpcdLink::writeMessage(const Bytes& payload)
{
    // A longer payload would not fit the 16-bit length, so it is refused before anything is sent.
    if (payload.size() > MAX_PAYLOAD)
        return false;
    Bytes frame;
    frame.reserve(payload.size() + 2);
    frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
    const std::uint8_t* p = frame.data();
    std::size_t left = frame.size();
    while (left)
    {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = ::send(m_fd, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace pcsctest
