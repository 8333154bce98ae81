// RESET RETRY COUNTER of the virtual Parvis Classic card: the user PIN's
// tries come back after the PUK or the administrator key.
#include "cards/parvis/CParvisClassicCard.h"

namespace parviscard
{

using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;

CCardResponse CParvisClassicCard::resetRetryCounter(const CCommandApdu& command)
{
    if (command.p1 != 0x03 || command.p2 != USER_PIN)
        return CCardResponse(pcsctest::sw::WRONG_P1P2);
    if (!command.data.empty())
        return CCardResponse(pcsctest::sw::WRONG_LENGTH);
    if (!isVerified(PUK_PIN) && !m_adminAuthenticated)
        return CCardResponse(pcsctest::sw::SECURITY_NOT_SATISFIED);
    pcsctest::CPinObject* pin = findPin(USER_PIN);
    if (pin == nullptr)
        return CCardResponse(pcsctest::sw::REF_NOT_FOUND);
    pin->triesLeft = pin->maxTries;
    return CCardResponse(pcsctest::sw::OK);
}

} // namespace parviscard
