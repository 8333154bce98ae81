// The access check before a key operation, in the form the key operations
// need before the PIN dialogs are joined: a condition that would need a
// prompt is refused.
#include "PIVCardModule.h"
#include "Toolbox/PcscStatus.h"

unsigned int PIVCardModule::checkAC(AccessCondition condition)
{
    if (condition == AccessCondition::always)
        return 0;
    if (condition == AccessCondition::never)
        return SCARD_W_SECURITY_VIOLATION;
    const unsigned char current = m_currentAccessCondition.getValue();
    switch (condition.getRule())
    {
    case 1:
        return (current == 1 || current == 3) ? 0 : SCARD_W_SECURITY_VIOLATION;
    case 2:
        return (current >= 1 && current <= 3) ? 0 : SCARD_W_SECURITY_VIOLATION;
    case 3:
        return current == 2 ? SCARD_W_SECURITY_VIOLATION : 0;
    case 4:
    case 5:
        // A PIN at every use.
        return SCARD_W_SECURITY_VIOLATION;
    case 8:
        return ((current >= 1 && current <= 3) || current == 6) ? 0 : SCARD_W_SECURITY_VIOLATION;
    default:
        return 0;
    }
}
