#include "PIVSecureMessagingRule.h"

#include <cstring>

namespace PIVSecureMessagingRule
{

bool isDisabled(bool pivDisableSM, bool secureMessagingDisable)
{
    return pivDisableSM || secureMessagingDisable;
}

bool isContactlessReaderName(const char* name)
{
    if (name == nullptr)
        return false;
    if (strstr(name, "contactless") != nullptr)
        return true;
    return strstr(name, "OMNIKEY") != nullptr && strstr(name, "-CL") != nullptr;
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
