#include "CardModule/CResponseAggregationLayer.h"

#include "CardModule/CGetResponseCApdu.h"

#include <memory>

IResponseApdu* CResponseAggregationLayer::transmit(const ICommandApdu& command)
{
    std::unique_ptr<IResponseApdu> response(m_below.transmit(command));
    const uint32_t largest = command.useExtendedLength() ? 65536 : 256;
    if (command.getNe() != largest || response->getSw1() != 0x61)
    {
        return response.release();
    }
    uint16_t sw = response->getSw();
    do
    {
        const uint32_t ne = (sw & 0xFF) != 0 ? (sw & 0xFF) : command.getNe();
        CGetResponseCApdu getResponse(ne);
        std::unique_ptr<IResponseApdu> part(m_below.transmit(getResponse));
        response->addRData(part->getRDataPtr(), part->getNa());
        sw = part->getSw();
    } while ((sw >> 8) == 0x61);
    response->setSw(sw);
    return response.release();
}
