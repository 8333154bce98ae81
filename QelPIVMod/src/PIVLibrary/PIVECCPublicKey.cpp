#include "PIVLibrary/PIVECCPublicKey.h"

#include "Cryptoki/CryptokiTypes.h"
#include "Cryptoki/CryptokiVendor.h"

PIVECCPublicKey::PIVECCPublicKey(ICardModuleBase* module) : CECCPublicKey(module), m_publicSignatureKey(0)
{
    m_attributes.setBool(CKA_TOKEN, 0);
}

PIVECCPublicKey::~PIVECCPublicKey() {}

void PIVECCPublicKey::setEFID(unsigned int efid)
{
    m_efid = efid + PUBLIC_EFID_OFFSET;
}

void PIVECCPublicKey::copyObject(CCardObject* source)
{
    PIVECCPublicKey* other = dynamic_cast<PIVECCPublicKey*>(source);
    if (other != nullptr)
        m_publicSignatureKey = other->isPublicSignatureKey();
    CECCPublicKey::copyObject(source);
}

unsigned int PIVECCPublicKey::getValueSize()
{
    return getSize() / 8 + 32;
}

unsigned int PIVECCPublicKey::getObjectDefaultSize()
{
    CBuffer label(0);
    CBuffer id(0);
    CBuffer subject(0);
    getLabel(label);
    getID(id);
    getSubject(subject);
    return static_cast<unsigned int>(label.GetLength() + id.GetLength() + subject.GetLength()) + 16;
}

unsigned int PIVECCPublicKey::createObjectValue()
{
    return 0;
}

unsigned int PIVECCPublicKey::createFileAttrib()
{
    return 0;
}

unsigned int PIVECCPublicKey::readFileAttrib()
{
    return 0;
}

unsigned int PIVECCPublicKey::removeObject()
{
    return 0;
}

unsigned int PIVECCPublicKey::updateAttrib()
{
    return 0;
}

unsigned int PIVECCPublicKey::updateValue()
{
    return 0;
}

void PIVECCPublicKey::setObjectAttribut(const CBuffer&) {}

void PIVECCPublicKey::getAttributeInfoField(CBuffer&) {}

void PIVECCPublicKey::setMacKey(const CBuffer& key)
{
    m_attributes.setBuffer(CKA_VELKA_MAC_KEY, key);
}

short PIVECCPublicKey::isPublicSignatureKey()
{
    return m_publicSignatureKey;
}

CCardObject* PIVECCPublicKey::clone()
{
    PIVECCPublicKey* copy = new PIVECCPublicKey(m_cardModule);
    copy->copyObject(this);
    return copy;
}
