/*
 * Carries command APDUs from the engine straight into a virtual card object and hands back the
 * answer's data and status word. The short transmitAPDU goes through the long one, so both leave a
 * copy of the command in sent, which sentWith searches. Power-on, reset and the follow-up reads go
 * to the card directly and are not kept there.
 */
#include "Sorvan22TestReader.h"

#include "CVirtualCard.h"
#include "Toolbox/PcscStatus.h"

using pcsctest::Bytes;

CSorvan22TestReader::CSorvan22TestReader(pcsctest::CVirtualCard& card) : m_card(card)
{
    Bytes reply;
    m_card.handleMessage({pcsctest::CVirtualCard::CTRL_POWER_ON}, reply, nullptr, "sorvan22");
}

unsigned int CSorvan22TestReader::transmitAPDU(CAPDUCommand& command, CAPDUResponse& response,
                                               CAPDUResponse& status, unsigned char, bool, bool)
{
    Bytes bytes(command.GetLPBYTE(), command.GetLPBYTE() + command.GetLength());
    // A case 1 command travels as its four header bytes.
    if (command.GetCase() == 1)
        bytes.resize(4);
    sent.push_back(bytes);
    Bytes reply;
    m_card.handleMessage(bytes, reply, nullptr, "sorvan22");
    // Answers 61xx are collected as the engine's reader does.
    while (reply.size() == 2 && reply[0] == 0x61)
    {
        Bytes more;
        // An answer of 61 10 becomes GET RESPONSE (C0) with Le 10, under the class byte of the
        // first command.
        m_card.handleMessage({bytes[0], 0xC0, 0x00, 0x00, reply[1]}, more, nullptr, "sorvan22");
        reply = more;
    }
    if (reply.size() < 2)
        return SCARD_E_NOT_TRANSACTED;
    // The status word is the last two bytes, high byte first: 90 00 gives 0x9000.
    const unsigned long sw = static_cast<unsigned long>(reply[reply.size() - 2] << 8 | reply.back());
    response.SetBuffer(reply.data(), static_cast<int>(reply.size() - 2));
    response.SetStatus(sw);
    status.Empty();
    status.SetStatus(sw);
    return 0;
}

unsigned int CSorvan22TestReader::transmitAPDU(CAPDUCommand& command, CAPDUResponse& status, bool isProtected,
                                               bool overwrite)
{
    CAPDUResponse data;
    return transmitAPDU(command, data, status, 0x60, isProtected, overwrite);
}

void CSorvan22TestReader::resetCard()
{
    Bytes reply;
    m_card.handleMessage({pcsctest::CVirtualCard::CTRL_RESET}, reply, nullptr, "sorvan22");
    scriptCardReset();
}

std::vector<Bytes> CSorvan22TestReader::sentWith(const Bytes& prefix) const
{
    std::vector<Bytes> matching;
    // The size test keeps std::equal from reading past a short command; an empty prefix matches
    // every command.
    for (const Bytes& command : sent)
        if (command.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), command.begin()))
            matching.push_back(command);
    return matching;
}
