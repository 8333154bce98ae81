/*
 * Packs and unpacks messages that carry their length in front, in memory (decode, encode) or over
 * a file descriptor (read, write). Both directions apply the same length limits, and the output
 * arguments are set only when a whole message is there.
 */
#include "common/NativeMessageFrame.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace
{

// A pipe may hand over fewer bytes than asked for, so this loops until size bytes are in. End of
// input and errors both give false, with the buffer perhaps partly filled.
bool readAll(int fd, void* buffer, std::size_t size)
{
    std::uint8_t* at = static_cast<std::uint8_t*>(buffer);
    while (size > 0)
    {
        ssize_t n = ::read(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

NativeMessageFrame::Status NativeMessageFrame::decode(const std::uint8_t* data, std::size_t size,
                                                      std::size_t* consumed, std::string* message)
{
    std::uint32_t length = 0;
    if (size < sizeof(length))
        return INCOMPLETE;
    // Copied rather than cast, since data need not be aligned for a 32-bit read.
    memcpy(&length, data, sizeof(length));
    if (length == 0 || length > kMaxLength)
        return REFUSED;
    // The subtraction cannot wrap, as size is at least 4 here. With size 10 and length 6 the frame
    // is complete; with size 9 it is not.
    if (size - sizeof(length) < length)
        return INCOMPLETE;
    message->assign(reinterpret_cast<const char*>(data + sizeof(length)), length);
    *consumed = sizeof(length) + length;
    return MESSAGE;
}

std::string NativeMessageFrame::encode(const std::string& message)
{
    if (message.empty() || message.size() > kMaxLength)
        return std::string();
    const std::uint32_t length = static_cast<std::uint32_t>(message.size());
    std::string frame(reinterpret_cast<const char*>(&length), sizeof(length));
    return frame + message;
}

NativeMessageFrame::Status NativeMessageFrame::read(int fd, std::string* message)
{
    std::uint8_t header[sizeof(std::uint32_t)];
    if (!readAll(fd, header, sizeof(header)))
        return INCOMPLETE;
    std::uint32_t length = 0;
    memcpy(&length, header, sizeof(length));
    // Refused before a byte of the body is read or any room is made for it.
    if (length == 0 || length > kMaxLength)
        return REFUSED;
    std::string body(length, '\0');
    if (!readAll(fd, &body[0], length))
        return INCOMPLETE;
    message->swap(body);
    return MESSAGE;
}

bool NativeMessageFrame::write(int fd, const std::string& message)
{
    const std::string frame = encode(message);
    const char* at = frame.data();
    std::size_t left = frame.size();
    // encode gives an empty frame for a message it refuses, so nothing is sent then.
    if (left == 0)
        return false;
    while (left > 0)
    {
        ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}
