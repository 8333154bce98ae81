// The token cleaning of CParvisClassicCardModule: the framework's cleaning
// blocks the user PIN before it knows whether the security officer is
// who he says, so the PUK is verified first.
#include "CParvisClassicCardModule.h"
#include "Toolbox/PcscStatus.h"

unsigned int CParvisClassicCardModule::cleanToken(PinHolder* soPin, unsigned int length)
{
    if (soPin == nullptr || length == 0)
        return SCARD_E_INVALID_PARAMETER;
    const unsigned int status = authenticatePin(L"admin", soPin, length, nullptr);
    if (status != 0)
        return status;
    return ICardModule::cleanToken(soPin, length);
}
