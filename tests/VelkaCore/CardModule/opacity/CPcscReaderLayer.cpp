/*
 * Serialises a command object, sends it through the PC/SC client and splits the reply into data
 * and status word, throwing when the exchange fails or the reply is shorter than two bytes.
 */
#include "CPcscReaderLayer.h"

#include "CardModule/CApduTransportError.h"
#include "CardModule/CResponseApduBuffer.h"

IResponseApdu* CPcscReaderLayer::transmit(const ICommandApdu& command)
{
    // Nine bytes cover the largest framing: header 4, extended Lc 3, extended Le 2.
    pcsctest::Bytes bytes(command.getNc() + 9, 0);
    unsigned char* p = command.getHeader(bytes.data());
    p = command.getCData(p);
    if (!(useProtocolT0() && command.hasCData()))
    {
        p = command.getNe(p);
    }
    bytes.resize(static_cast<std::size_t>(p - bytes.data()));
    pcsctest::Bytes reply;
    const LONG rc = m_client.transmit(bytes, reply);
    if (rc != SCARD_S_SUCCESS || reply.size() < 2)
    {
        throw CApduTransportError(rc != SCARD_S_SUCCESS ? static_cast<uint32_t>(rc) : SCARD_F_COMM_ERROR);
    }
    const std::size_t n = reply.size() - 2;
    return new CResponseApduBuffer(reply.data(), static_cast<uint32_t>(n),
                                   static_cast<uint16_t>((reply[n] << 8) | reply[n + 1]));
}
