/*
 * Makes a PKCS#15 container create this module's RSA key classes by overriding the two creation
 * methods. Each new key gets the container's own card module.
 */
#include "CSorvanV3KeyContainer.h"

#include "CSorvanV3RSAPrivateKey.h"
#include "CSorvanV3RSAPublicKey.h"

CSorvanV3KeyContainer::CSorvanV3KeyContainer(ICardModuleBase* module) : CP15KeyContainer(module) {}

CSorvanV3KeyContainer::CSorvanV3KeyContainer(ICardModuleBase* module, unsigned int index,
                                             unsigned int keySize)
    : CP15KeyContainer(module, index, keySize)
{
}

CSorvanV3KeyContainer::~CSorvanV3KeyContainer() {}

CKeyContainer* CSorvanV3KeyContainer::clone()
{
    CSorvanV3KeyContainer* copy = new CSorvanV3KeyContainer(m_cardModule);
    // The base class copy is named explicitly, so an override cannot take its place.
    copy->CP15KeyContainer::copyObject(this);
    return copy;
}

CRSAPublicKey* CSorvanV3KeyContainer::createRSAPublicKey()
{
    return new CSorvanV3RSAPublicKey(m_cardModule);
}

CRSAPrivateKey* CSorvanV3KeyContainer::createRSAPrivateKey()
{
    return new CSorvanV3RSAPrivateKey(m_cardModule);
}
