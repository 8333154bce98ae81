/*
 * Makes the PKCS#15 container produce IAS-ECC keys: the four create overrides hand back new key
 * objects on the container's own card module, and clone gives a new container of this same class.
 */
#include "IASLibrary/CIASKeyContainer.h"

#include "IASLibrary/CIASECPrivateKey.h"
#include "IASLibrary/CIASECPublicKey.h"
#include "IASLibrary/CIASRSAPrivateKey.h"
#include "IASLibrary/CIASRSAPublicKey.h"

CIASKeyContainer::CIASKeyContainer(ICardModuleBase* module) : CP15KeyContainer(module) {}

CIASKeyContainer::CIASKeyContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize)
    : CP15KeyContainer(module, index, keySize)
{
}

CIASKeyContainer::~CIASKeyContainer() {}

CKeyContainer* CIASKeyContainer::clone()
{
    // The copy starts on the same card module, and copyObject then takes over the state of this
    // container.
    CIASKeyContainer* copy = new CIASKeyContainer(m_cardModule);
    copy->copyObject(this);
    return copy;
}

CRSAPublicKey* CIASKeyContainer::createRSAPublicKey()
{
    return new CIASRSAPublicKey(m_cardModule);
}

CRSAPrivateKey* CIASKeyContainer::createRSAPrivateKey()
{
    return new CIASRSAPrivateKey(m_cardModule);
}

CECCPublicKey* CIASKeyContainer::createECCPublicKey()
{
    return new CIASECPublicKey(m_cardModule);
}

CECCPrivateKey* CIASKeyContainer::createECCPrivateKey()
{
    return new CIASECPrivateKey(m_cardModule);
}
