/*
 * Lets a container receive a certificate for its key pair. setCertificate has the profile make the
 * object, fills in value, id and container name, and has the profile create it on the card; only
 * then do the container and the logical card view get the same pointer. Nothing is linked before
 * the card write succeeds, so a failure needs no unlinking.
 */
#include "CardModule/CCardKeyPair.h"

#include "ICardModuleBase.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CRSAPrivateKey.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/PcscStatus.h"

CCardKeyPair::CCardKeyPair(ICardModuleBase* module) : CKeyPair(module) {}

CCardKeyPair::CCardKeyPair(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey)
    : CKeyPair(module, privateKey, publicKey)
{
}

CCardKeyPair::~CCardKeyPair() {}

unsigned int CCardKeyPair::readObject()
{
    setRead(1);
    return 0;
}

void CCardKeyPair::publicValue(CPrivateKey* key, CBuffer& value)
{
    // A null key or one that is not RSA leaves value as it was; setCertificate then passes an
    // empty buffer to manageID.
    CRSAPrivateKey* rsa = dynamic_cast<CRSAPrivateKey*>(key);
    if (rsa != nullptr)
        rsa->getModulus(value);
}

unsigned int CCardKeyPair::setCertificate(const unsigned char* certificate, CKeyContainer* container)
{
    ICardModuleBase* module = getICardModule();
    IPersonalisationDesc* profile = module != nullptr ? module->getPersoDesc() : nullptr;
    if (certificate == nullptr || container == nullptr || profile == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    // The signature pair wins when the container has both, and the same choice later decides which
    // certificate slot is filled.
    const bool signature = container->getSignatureKey() != nullptr;
    CKeyPair* pair = signature ? container->getSignatureKey() : container->getExchangeKey();
    // No length is passed in, so the size has to come from the certificate's own bytes; 0 is
    // refused.
    const unsigned int size = CCertificate::getCertificateSize(certificate);
    if (pair == nullptr || size == 0)
        return SCARD_E_INVALID_PARAMETER;

    CCertificate* object = profile->createCertificate();
    if (object == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    object->setValue(CBuffer(certificate, static_cast<int>(size)));
    CBuffer value(0);
    publicValue(pair->getPrivateKey(), value);
    object->manageID(value);
    nameCertificate(object, container->getName());
    const unsigned int result = profile->createObject(object);
    if (result != 0)
    {
        // Not on the card, so in no list either.
        delete object;
        return result;
    }
    if (signature)
        container->assignSignatureCertificate(object);
    else
        container->assignExchangeCertificate(object);
    CLogicalCardView* view = module->getLogicalCardView();
    if (view != nullptr)
        view->addObject(object);
    return 0;
}
