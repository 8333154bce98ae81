/*
 * Passes construction on to CKeyContainer and makes its RSA public and private keys as Sorvan key
 * objects, each built with the container's m_cardModule and returned as a new object not kept
 * here.
 */
#include "CKeySorvanContainer.h"

#include "CSorvanRSAPrivateKey.h"
#include "CSorvanRSAPublicKey.h"

CKeySorvanContainer::CKeySorvanContainer(ICardModuleBase* module) : CKeyContainer(module) {}

CKeySorvanContainer::CKeySorvanContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize)
    : CKeyContainer(module, index, keySize)
{
}

CKeySorvanContainer::~CKeySorvanContainer() {}

CRSAPublicKey* CKeySorvanContainer::createRSAPublicKey()
{
    return new CSorvanRSAPublicKey(m_cardModule);
}

CRSAPrivateKey* CKeySorvanContainer::createRSAPrivateKey()
{
    return new CSorvanRSAPrivateKey(m_cardModule);
}
