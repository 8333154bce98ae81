/*
 * Makes the framework's container build its key pairs from the Parvis Classic RSA classes by
 * overriding the two factory methods, each of which returns a new object bound to the container's
 * own card module.
 */
#include "CParvisClassicKeyContainer.h"

#include "CParvisClassicRSAPrivateKey.h"
#include "CParvisClassicRSAPublicKey.h"

CParvisClassicKeyContainer::CParvisClassicKeyContainer(ICardModuleBase* module) : CKeyContainer(module) {}

CParvisClassicKeyContainer::CParvisClassicKeyContainer(ICardModuleBase* module, unsigned int index,
                                                       unsigned int keySize)
    : CKeyContainer(module, index, keySize)
{
}

CParvisClassicKeyContainer::~CParvisClassicKeyContainer() {}

CRSAPublicKey* CParvisClassicKeyContainer::createRSAPublicKey()
{
    return new CParvisClassicRSAPublicKey(m_cardModule);
}

CRSAPrivateKey* CParvisClassicKeyContainer::createRSAPrivateKey()
{
    return new CParvisClassicRSAPrivateKey(m_cardModule);
}
