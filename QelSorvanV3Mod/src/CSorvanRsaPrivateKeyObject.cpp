/*
 * Gives the RSA private key descriptor its own object kind and a clone of its own type.
 */
#include "CSorvanRsaPrivateKeyObject.h"

CSorvanRsaPrivateKeyObject::CSorvanRsaPrivateKeyObject(CCryptoObject* object)
    : CP15RSAPrivateKeyObject(object)
{
}

CSorvanRsaPrivateKeyObject::~CSorvanRsaPrivateKeyObject() {}

CObjectDesc* CSorvanRsaPrivateKeyObject::clone()
{
    CSorvanRsaPrivateKeyObject* copy = new CSorvanRsaPrivateKeyObject(m_object);
    // The clone shares this descriptor's crypto object; the qualified call runs CP15KeyObject's
    // copy whatever overrides exist.
    copy->CP15KeyObject::copyObject(this);
    return copy;
}

unsigned int CSorvanRsaPrivateKeyObject::getObjectKind()
{
    return kObjectKind;
}
