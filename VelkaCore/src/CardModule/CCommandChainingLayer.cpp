/*
 * Sends a long command as a series of parts through the layer below. Data is copied out once and
 * cut into chunks, and a single command object is refilled for each part. The first answer other
 * than 9000 ends the series and goes to the caller.
 */
#include "CardModule/CCommandChainingLayer.h"

#include "CardModule/CCommandApduBuffer.h"

#include <openssl/crypto.h>

#include <memory>
#include <vector>

namespace
{
const uint16_t kSwOk = 0x9000;
}

IResponseApdu* CCommandChainingLayer::transmit(const ICommandApdu& command)
{
    const uint32_t nc = command.getNc();
    if (m_chunkSize == 0 || nc <= m_chunkSize)
    {
        return m_below.transmit(command);
    }
    std::vector<unsigned char> data(nc);
    command.getCData(data.data());
    // The last part is never empty: with chunks of 255, 600 bytes give two full parts and 90,
    // while 510 give one full part and 255.
    const uint32_t last = nc % m_chunkSize == 0 ? m_chunkSize : nc % m_chunkSize;
    const uint32_t fullParts = (nc - last) / m_chunkSize;

    // Bit 0x10 of the class byte tells the card that more parts follow; the last part goes out
    // without adding it.
    CCommandApduBuffer part(static_cast<unsigned char>(command.getCla() | 0x10), command.getIns(),
                            command.getP1(), command.getP2(), 0);
    uint32_t offset = 0;
    try
    {
        for (uint32_t i = 0; i < fullParts; ++i)
        {
            part.setCData(data.data() + offset, m_chunkSize);
            offset += m_chunkSize;
            std::unique_ptr<IResponseApdu> answer(m_below.transmit(part));
            if (answer->getSw() != kSwOk)
            {
                OPENSSL_cleanse(data.data(), data.size());
                return answer.release();
            }
        }
        part.setCla(command.getCla());
        part.setCData(data.data() + offset, last);
        IResponseApdu* answer = m_below.transmit(part);
        OPENSSL_cleanse(data.data(), data.size());
        return answer;
    }
    catch (...)
    {
        OPENSSL_cleanse(data.data(), data.size());
        throw;
    }
}
