#ifndef PENNON_NATIVEMESSAGEFRAME_H
#define PENNON_NATIVEMESSAGEFRAME_H

#include <cstddef>
#include <cstdint>
#include <string>

// The browser's native-messaging frames: a 4-byte length in the machine's
// own byte order, then that many bytes of message. A length of 0 or above
// 1 MiB is refused: the channel cannot be trusted after it.
class NativeMessageFrame
{
public:
    static const std::uint32_t kMaxLength = 1024 * 1024;

    enum Status
    {
        // *message holds the next message; *consumed the bytes it took.
        MESSAGE,
        // The bytes end inside a frame (or before one).
        INCOMPLETE,
        // The length is 0 or above kMaxLength.
        REFUSED
    };

    // Reads the frame at the start of data.
    static Status decode(const std::uint8_t* data, std::size_t size, std::size_t* consumed,
                         std::string* message);

    // The message framed; an empty text when it is longer than kMaxLength
    // (or empty), which the browser would refuse.
    static std::string encode(const std::string& message);

    // Reads one frame from fd, waiting for all of it: MESSAGE, REFUSED, or
    // INCOMPLETE when the input ends (or fails) first.
    static Status read(int fd, std::string* message);
    // Writes the frame whole to fd; false when it could not.
    static bool write(int fd, const std::string& message);
};

#endif
