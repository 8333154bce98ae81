/*
 * While wrapping is on, sends each command down the stack in wrapped form and gives back the
 * unwrapped answer. startWrapping stores the session's keys and switches this on; transmit then
 * puts the subclass's wrap and unwrap around the lower layer's transmit.
 */
#include "CardModule/CSmEncapsulationLayer.h"

#include <memory>

namespace
{
const uint16_t kSwSmDataObjectsIncorrect = 0x6988;
const uint16_t kSwConditionsNotSatisfied = 0x6985;
} // namespace

CSmEncapsulationLayer::CSmEncapsulationLayer(IApduStackLayer& below)
    : m_below(below), m_on(0), m_encKey(nullptr), m_macKey(nullptr), m_macChaining(nullptr)
{
}

void CSmEncapsulationLayer::startWrapping(const unsigned char* encKey, const unsigned char* macKey,
                                          unsigned char* macChaining)
{
    // Only the pointers are kept, so the three buffers must stay alive while wrapping is on.
    m_encKey = encKey;
    m_macKey = macKey;
    m_macChaining = macChaining;
    m_on = 1;
}

bool CSmEncapsulationLayer::passesUnwrapped(const IResponseApdu& response)
{
    const uint16_t sw = response.getSw();
    return sw == kSwSmDataObjectsIncorrect || sw == kSwConditionsNotSatisfied || !response.hasRData();
}

IResponseApdu* CSmEncapsulationLayer::transmit(const ICommandApdu& command)
{
    if (!m_on)
    {
        return m_below.transmit(command);
    }
    // The smart pointers free the wrapped command and the raw answer even when the layer below
    // throws.
    std::unique_ptr<ICommandApdu> wrapped(wrap(command));
    std::unique_ptr<IResponseApdu> answer(m_below.transmit(*wrapped));
    if (passesUnwrapped(*answer))
    {
        return answer.release();
    }
    return unwrap(*answer);
}
