/*
 * Passes a command down and, while the card answers 61xx, appends the data of further GET RESPONSE
 * exchanges to the first response. Limits on rounds and total size end an endless chain with a
 * transport error.
 */
#include "CardModule/CResponseAggregationLayer.h"

#include "CardModule/CApduTransportError.h"
#include "CardModule/CGetResponseCApdu.h"
#include "IReader.h"
#include "Toolbox/PcscStatus.h"

#include <memory>

IResponseApdu* CResponseAggregationLayer::transmit(const ICommandApdu& command)
{
    std::unique_ptr<IResponseApdu> response(m_below.transmit(command));
    const uint32_t largest = command.useExtendedLength() ? 65536 : 256;
    // A caller that asked for less than the maximum gets the 61xx status itself.
    if (command.getNe() != largest || response->getSw1() != 0x61)
    {
        return response.release();
    }
    uint16_t sw = response->getSw();
    unsigned int rounds = 0;
    do
    {
        // A card that keeps announcing data is given up as the reader does.
        if (++rounds > IReader::kMaxChainRounds)
            throw CApduTransportError(static_cast<uint32_t>(SCARD_E_UNEXPECTED));
        // 6110 asks for 16 bytes; 6100 gives no exact count, so the command's own maximum is used.
        const uint32_t ne = (sw & 0xFF) != 0 ? (sw & 0xFF) : command.getNe();
        CGetResponseCApdu getResponse(ne);
        std::unique_ptr<IResponseApdu> part(m_below.transmit(getResponse));
        // Summed in a wider type so it cannot wrap, and checked before anything is appended.
        if (static_cast<unsigned long long>(response->getNa()) + part->getNa() > IReader::kMaxChainBytes)
            throw CApduTransportError(static_cast<uint32_t>(SCARD_E_UNEXPECTED));
        response->addRData(part->getRDataPtr(), part->getNa());
        sw = part->getSw();
    } while ((sw >> 8) == 0x61);
    // The last part's status, success or error, replaces the initial 61xx.
    response->setSw(sw);
    return response.release();
}
