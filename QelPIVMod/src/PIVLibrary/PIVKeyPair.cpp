#include "PIVLibrary/PIVKeyPair.h"

#include "Objects/CPrivateKey.h"
#include "PIVLibrary/PIVCertificate.h"
#include "PIVLibrary/PIVPrivateKey.h"

PIVKeyPair::PIVKeyPair(ICardModuleBase* module) : CCardKeyPair(module) {}

PIVKeyPair::PIVKeyPair(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey)
    : CCardKeyPair(module, privateKey, publicKey)
{
}

PIVKeyPair::~PIVKeyPair() {}

bool PIVKeyPair::isSpecificAc()
{
    PIVPrivateKey* key = dynamic_cast<PIVPrivateKey*>(getPrivateKey());
    return key != nullptr && key->isSpecificAc();
}

void PIVKeyPair::nameCertificate(CCertificate* certificate, const CString& name)
{
    PIVCertificate* pivCertificate = dynamic_cast<PIVCertificate*>(certificate);
    if (pivCertificate != nullptr)
        pivCertificate->setContainerName(name);
}
