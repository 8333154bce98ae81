/*
 * Maps a secret key's length between the optional keyLen member of its record and the size of the
 * crypto object, with one method for each direction.
 */
#include "P15Objects/CP15SecretKeyObject.h"

#include "Toolbox/WinTypes.h"

#include "Codec/CAsn1Codec.h"
#include "Objects/CCryptoObject.h"
#include "P15Objects/CP15SchemaFill.h"
#include "asn1/CommonSecretKeyAttributes.h"

CP15SecretKeyObject::CP15SecretKeyObject(CCryptoObject* object) : CP15KeyObject(object) {}

CP15SecretKeyObject::~CP15SecretKeyObject() {}

CObjectDesc* CP15SecretKeyObject::clone()
{
    // The copy refers to the same m_object; the key object itself is not duplicated here.
    CP15SecretKeyObject* copy = new CP15SecretKeyObject(m_object);
    copy->copyObject(this);
    return copy;
}

unsigned int CP15SecretKeyObject::getObjectKind()
{
    return kObjectKind;
}

unsigned int CP15SecretKeyObject::CommonSecretKeyAttributesToP11(CommonSecretKeyAttributes* attributes)
{
    if (attributes == nullptr || m_object == nullptr)
        return ERROR_SUCCESS;
    // An absent keyLen sets the size to 0 rather than leaving the former one.
    m_object->setSize(attributes->keyLen != nullptr ? CP15SchemaFill::unsignedValue(*attributes->keyLen) : 0);
    return ERROR_SUCCESS;
}

unsigned int CP15SecretKeyObject::CommonSecretKeyAttributesFromP11(CommonSecretKeyAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    // The optional member is created even for a size of 0, so keyLen is present after each
    // successful call with attributes.
    attributes->keyLen = CAsn1Codec::newMember<INTEGER_t>();
    if (attributes->keyLen == nullptr)
        return kFailure;
    CAsn1Codec::setInteger(*attributes->keyLen, m_object != nullptr ? m_object->getSize() : 0);
    return ERROR_SUCCESS;
}
