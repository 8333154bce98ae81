/*
 * Combines settings and link facts into yes or no without touching the card. A disabling setting
 * wins over all reasons to switch on; isOn also counts the SPE kind, which isRequiredAtBinding
 * does not take.
 */
#include "PIVSecureMessagingRule.h"

#include "CardModule/ModuleHelpers.h"

#include <cstring>

namespace PIVSecureMessagingRule
{

bool isDisabled(bool pivDisableSM, bool secureMessagingDisable)
{
    return pivDisableSM || secureMessagingDisable;
}

bool isContactlessReaderName(const char* name)
{
    // The leading :: reaches the global helper; without it this function would call itself.
    return ::isContactlessReaderName(name);
}

bool isRequiredAtBinding(bool smDisabled, bool contactlessReader, bool smWithContactCard)
{
    return !smDisabled && (contactlessReader || smWithContactCard);
}

bool isOn(const Inputs& inputs)
{
    if (isDisabled(inputs.pivDisableSM, inputs.secureMessagingDisable))
        return false;
    return inputs.contactlessReader || inputs.smWithContactCard || inputs.spe;
}

} // namespace PIVSecureMessagingRule
