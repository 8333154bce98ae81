#include "PIVLibrary/PIVRSAPublicKey.h"

PIVRSAPublicKey::PIVRSAPublicKey(ICardModuleBase* module) : CRSAPublicKey(module) {}

PIVRSAPublicKey::~PIVRSAPublicKey() {}

void PIVRSAPublicKey::setEFID(unsigned int efid)
{
    m_efid = efid + PUBLIC_EFID_OFFSET;
}

unsigned int PIVRSAPublicKey::getValueSize()
{
    return getSize() / 8;
}

unsigned int PIVRSAPublicKey::getObjectDefaultSize()
{
    return getValueSize();
}

unsigned int PIVRSAPublicKey::createObjectValue()
{
    return 0;
}

unsigned int PIVRSAPublicKey::createFileAttrib()
{
    return 0;
}

unsigned int PIVRSAPublicKey::readObjectValue()
{
    return 0;
}

unsigned int PIVRSAPublicKey::readFileAttrib()
{
    return 0;
}

unsigned int PIVRSAPublicKey::removeObject()
{
    return 0;
}

unsigned int PIVRSAPublicKey::updateAttrib()
{
    return 0;
}

unsigned int PIVRSAPublicKey::updateValue()
{
    return 0;
}

unsigned int PIVRSAPublicKey::readPublicComponent(bool)
{
    return 0;
}

CCardObject* PIVRSAPublicKey::clone()
{
    PIVRSAPublicKey* copy = new PIVRSAPublicKey(m_cardModule);
    copy->copyObject(this);
    return copy;
}
