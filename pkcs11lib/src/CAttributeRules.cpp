/*
 * Decides, one attribute at a time, whether an object may take a wanted value, without changing
 * the object itself. copyRule first settles equal values and the attributes with a copy rule of
 * their own, then leaves the rest to checkChange; on success it tells the caller through action
 * what to do.
 */
#include "CAttributeRules.h"

#include "Objects/CAttribute.h"
#include "Objects/CCryptoObject.h"

namespace
{

bool currentBool(CCryptoObject* object, unsigned int type)
{
    // A missing attribute counts as false.
    CAttribute* held = object->getAttribute(type);
    return held != nullptr && held->asBool();
}

bool holdsEqual(CCryptoObject* object, const CAttribute& wanted)
{
    CAttribute* held = object->getAttribute(wanted.getType());
    return held != nullptr && held->equals(wanted);
}

} // namespace

CK_RV CAttributeRules::checkChange(CCryptoObject* object, const CAttribute& wanted)
{
    // Without an object there is no earlier value to protect.
    if (object == nullptr)
        return CKR_OK;
    switch (wanted.getType())
    {
    case CKA_SENSITIVE:
        return currentBool(object, CKA_SENSITIVE) && !wanted.asBool() ? CKR_ATTRIBUTE_READ_ONLY : CKR_OK;
    case CKA_EXTRACTABLE:
        // A key without CKA_EXTRACTABLE counts as not extractable, so asking for true is refused.
        return !currentBool(object, CKA_EXTRACTABLE) && wanted.asBool() ? CKR_ATTRIBUTE_READ_ONLY : CKR_OK;
    case CKA_ALWAYS_SENSITIVE:
    case CKA_NEVER_EXTRACTABLE:
    case CKA_LOCAL:
    case CKA_KEY_GEN_MECHANISM:
        // Writing back the held value passes; a value for an attribute the object lacks is refused
        // too.
        return holdsEqual(object, wanted) ? CKR_OK : CKR_ATTRIBUTE_READ_ONLY;
    default:
        return CKR_OK;
    }
}

// Unlike checkChange, this needs a copy that is not null.
CK_RV CAttributeRules::copyRule(CCryptoObject* copy, const CAttribute& wanted, CopyAction& action)
{
    // Set first, so a refusal leaves CopyKeep behind.
    action = CopyKeep;
    CAttribute* held = copy->getAttribute(wanted.getType());
    if (held != nullptr && held->equals(wanted))
        return CKR_OK;
    if (held != nullptr)
    {
        switch (wanted.getType())
        {
        case CKA_CLASS:
        case CKA_CERTIFICATE_TYPE:
        case CKA_KEY_TYPE:
        case CKA_MODULUS_BITS:
        case CKA_LOCAL:
            // What an object is never changes: PKCS#11 names that read-only.
            return CKR_ATTRIBUTE_READ_ONLY;
        case CKA_TOKEN:
            // Equal values returned earlier, so a wanted false here would undo a token object.
            if (!wanted.asBool())
                return CKR_TEMPLATE_INCONSISTENT;
            action = CopyMakeToken;
            return CKR_OK;
        case CKA_PRIVATE:
            if (!wanted.asBool())
                return CKR_TEMPLATE_INCONSISTENT;
            action = CopyMakePrivate;
            return CKR_OK;
        case CKA_MODIFIABLE:
            if (wanted.asBool())
                return CKR_TEMPLATE_INCONSISTENT;
            action = CopyMakeUnmodifiable;
            return CKR_OK;
        default:
            break;
        }
    }
    // An attribute the copy lacks skips the switch and comes straight here.
    const CK_RV rv = checkChange(copy, wanted);
    if (rv != CKR_OK)
        return rv;
    action = CopySet;
    return CKR_OK;
}
