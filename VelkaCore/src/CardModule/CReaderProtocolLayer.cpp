/*
 * Sends a command to the reader layer and, under T=0, answers a 6Cxx or 61xx status with a single
 * follow-up exchange, whose response replaces the first.
 */
#include "CardModule/CReaderProtocolLayer.h"

#include "CardModule/CCommandApduBuffer.h"
#include "CardModule/CGetResponseCApdu.h"

#include <memory>

IResponseApdu* CReaderProtocolLayer::transmit(const ICommandApdu& command)
{
    std::unique_ptr<IResponseApdu> response(m_below.transmit(command));
    const unsigned char sw1 = response->getSw1();
    if (!m_below.useProtocolT0() || (sw1 != 0x6C && sw1 != 0x61))
    {
        return response.release();
    }
    // SW2 of 0 stands for 256, as one byte cannot hold that count.
    const uint32_t n = response->getSw2() == 0 ? 256 : response->getSw2();
    response.reset();
    if (sw1 == 0x6C)
    {
        // The command is const, so the corrected length goes into a copy.
        CCommandApduBuffer again(command);
        again.setNe(n);
        response.reset(m_below.transmit(again));
    }
    else
    {
        CGetResponseCApdu getResponse(n);
        response.reset(m_below.transmit(getResponse));
    }
    // The card's count may exceed what the caller asked for: with Ne 16 and status 6120, 32 bytes
    // are fetched and cut to 16.
    if (response->getNa() > command.getNe())
    {
        response->setNa(command.getNe());
    }
    return response.release();
}
