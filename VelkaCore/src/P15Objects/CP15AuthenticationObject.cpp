/*
 * Takes the authId from a decoded record and carries it along on copyObject, leaving the type and
 * purpose of the secret to derived classes.
 */
#include "P15Objects/CP15AuthenticationObject.h"

#include "Toolbox/WinTypes.h"

#include "asn1/CommonAuthenticationObjectAttributes.h"

CP15AuthenticationObject::CP15AuthenticationObject(CCryptoObject* object)
    : CP15CryptoObject(object), m_authIdOctet(0)
{
}

CP15AuthenticationObject::~CP15AuthenticationObject() {}

void CP15AuthenticationObject::copyObject(CObjectDesc* source)
{
    // A source that is null, of another type or this object itself copies nothing, the base part
    // included.
    CP15AuthenticationObject* other = dynamic_cast<CP15AuthenticationObject*>(source);
    if (other == nullptr || other == this)
        return;
    m_authIdOctet = other->m_authIdOctet;
    CP15CryptoObject::copyObject(source);
}

ICredential* CP15AuthenticationObject::asCredential()
{
    return nullptr;
}

unsigned int CP15AuthenticationObject::CommonAuthenticationObjectAttributesToP11(
    CommonAuthenticationObjectAttributes* attributes)
{
    // An authId of any other size leaves the earlier octet, 0 after construction.
    if (attributes != nullptr && attributes->authId != nullptr && attributes->authId->size == 1 &&
        attributes->authId->buf != nullptr)
        m_authIdOctet = attributes->authId->buf[0];
    return ERROR_SUCCESS;
}
