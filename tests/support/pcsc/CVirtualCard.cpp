/*
 * Turns each vpcd message into at most one reply, under the card's mutex for the whole exchange. A
 * single byte is a control code; anything longer goes to the subclass's processApdu(), after which
 * the reply may be altered for the endless chain, is checked for length and is traced. The three
 * power events all end in clearVolatileState().
 */
#include "CVirtualCard.h"

#include "CApduTrace.h"
#include "CHex.h"

namespace pcsctest
{

CVirtualCard::~CVirtualCard() = default;

bool CVirtualCard::handleMessage(const Bytes& message, Bytes& reply, CApduTrace* trace,
                                 const std::string& label)
{
    // Recursive, so card code called from here can take getMutex() again on the same thread.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    reply.clear();
    if (message.empty())
        return false;
    if (message.size() == 1)
    {
        switch (message[0])
        {
        case CTRL_GET_ATR:
            // Asked on every presence poll: not traced. An empty answer would
            // read as "no card", so the ATR must never be empty.
            reply = getAtr();
            return true;
        case CTRL_POWER_OFF:
            if (trace)
                trace->writeLine(label, "power off");
            onPowerOff();
            return false;
        case CTRL_POWER_ON:
            if (trace)
                trace->writeLine(label, "power on");
            onPowerOn();
            return false;
        case CTRL_RESET:
            if (trace)
                trace->writeLine(label, "reset");
            onReset();
            return false;
        default:
            if (trace)
                trace->writeLine(label, "unknown control byte ignored");
            return false;
        }
    }
    if (trace)
        trace->writeApdu(label, ">", message, isSecretCommand(message));
    // Byte 1 is INS. In this mode GET RESPONSE never reaches processApdu(), even when no earlier
    // answer announced data.
    if (m_endlessChain && message.size() >= 2 && message[1] == 0xC0)
    {
        // GET RESPONSE: a full answer that announces more, for ever.
        ++m_endlessAnswers;
        reply.assign(256, 0xA5);
        reply.push_back(0x61);
        reply.push_back(0x00);
    }
    else
    {
        reply = processApdu(message);
        // Any answer with data announces more, so the chain starts.
        if (m_endlessChain && reply.size() > 2)
        {
            // Overwrites the card's own status word: AA 90 00 becomes AA 61 00, while a bare 90 00
            // stays as it is.
            reply[reply.size() - 2] = 0x61;
            reply[reply.size() - 1] = 0x00;
        }
    }
    // Every APDU must get an answer with a status word, so a reply that is too short or exceeds
    // 65535 bytes in total is replaced by an error status.
    if (reply.size() < 2 || reply.size() > MAX_RESPONSE_DATA + 2)
        reply = {static_cast<std::uint8_t>(sw::NO_PRECISE_DIAGNOSIS >> 8), 0x00};
    if (trace)
    {
        // A hidden answer still shows its status word.
        if (isSecretResponse(message) && reply.size() > 2)
            trace->writeLine(label, "< (" + std::to_string(reply.size() - 2) + " bytes hidden) " +
                                        CHex::toString(reply.data() + reply.size() - 2, 2));
        else
            trace->writeApdu(label, "<", reply, false);
    }
    return true;
}

void CVirtualCard::onPowerOff()
{
    clearVolatileState();
}

void CVirtualCard::onPowerOn()
{
    clearVolatileState();
}

void CVirtualCard::onReset()
{
    clearVolatileState();
}

void CVirtualCard::clearVolatileState() {}

bool CVirtualCard::isSecretCommand(const Bytes& command) const
{
    // Four header bytes, Lc and at least one data byte make six. A VERIFY without data, such as 00
    // 20 00 81, carries no PIN and stays readable in the trace.
    if (command.size() < 6)
        return false;
    const std::uint8_t ins = command[1];
    return ins == 0x20 || ins == 0x24 || ins == 0x2C;
}

bool CVirtualCard::isSecretResponse(const Bytes&) const
{
    return false;
}

} // namespace pcsctest
