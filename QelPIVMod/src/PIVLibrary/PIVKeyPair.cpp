#include "PIVLibrary/PIVKeyPair.h"

#include "ICardModuleBase.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CRSAPrivateKey.h"
#include "PIVLibrary/PIVCertificate.h"
#include "PIVLibrary/PIVPrivateKey.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/PcscStatus.h"

PIVKeyPair::PIVKeyPair(ICardModuleBase* module) : CKeyPair(module) {}

PIVKeyPair::PIVKeyPair(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey)
    : CKeyPair(module, privateKey, publicKey)
{
}

PIVKeyPair::~PIVKeyPair() {}

unsigned int PIVKeyPair::readObject()
{
    setRead(1);
    return 0;
}

bool PIVKeyPair::isSpecificAc()
{
    PIVPrivateKey* key = dynamic_cast<PIVPrivateKey*>(getPrivateKey());
    return key != nullptr && key->isSpecificAc();
}

unsigned int PIVKeyPair::setCertificate(const unsigned char* certificate, CKeyContainer* container)
{
    ICardModuleBase* module = getICardModule();
    IPersonalisationDesc* profile = module != nullptr ? module->getPersoDesc() : nullptr;
    if (certificate == nullptr || container == nullptr || profile == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    const bool signature = container->getSignatureKey() != nullptr;
    CKeyPair* pair = signature ? container->getSignatureKey() : container->getExchangeKey();
    const unsigned int size = CCertificate::getCertificateSize(certificate);
    if (pair == nullptr || size == 0)
        return SCARD_E_INVALID_PARAMETER;

    CCertificate* object = profile->createCertificate();
    if (object == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    object->setValue(CBuffer(certificate, static_cast<int>(size)));
    CBuffer modulus(0);
    CRSAPrivateKey* key = dynamic_cast<CRSAPrivateKey*>(pair->getPrivateKey());
    if (key != nullptr)
        key->getModulus(modulus);
    object->manageID(modulus);
    PIVCertificate* pivCertificate = dynamic_cast<PIVCertificate*>(object);
    if (pivCertificate != nullptr)
        pivCertificate->setContainerName(container->getName());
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
