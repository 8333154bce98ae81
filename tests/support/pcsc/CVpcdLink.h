// vpcd framing on a connected TCP socket: a 2-byte big-endian length, then
// that many bytes, in both directions.
//
// vpcd writes the length and the payload with two send() calls and no
// TCP_NODELAY, so its payload waits for our ACK of the length; Linux would
// delay that ACK by about 40 ms. TCP_QUICKACK is not sticky, hence it is set
// again after every recv(). Our own frames go out in one write.
#pragma once

#include "VcardTypes.h"

namespace pcsctest
{

class CVpcdLink
{
public:
    static constexpr std::size_t MAX_PAYLOAD = 0xFFFF;

    // Does not take ownership of the descriptor.
    explicit CVpcdLink(int fd);

    // False on end of stream or error.
    bool readMessage(Bytes& message);
    bool writeMessage(const Bytes& payload);

private:
    bool readExact(std::uint8_t* buffer, std::size_t length);

    int m_fd;
};

} // namespace pcsctest
