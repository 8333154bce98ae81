/*
 * Adds PIV behaviour to the generic key pair through dynamic casts of the objects involved. A
 * private key or certificate of another kind is no error: the first counts as not specific, the
 * second is simply left unnamed.
 */
#include "PIVLibrary/PIVKeyPair.h"

#include "Objects/CPrivateKey.h"
#include "PIVLibrary/PIVCertificateBody.h"
#include "PIVLibrary/PIVKeyAccess.h"

PIVKeyPair::PIVKeyPair(ICardModuleBase* module) : CCardKeyPair(module) {}

PIVKeyPair::PIVKeyPair(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey)
    : CCardKeyPair(module, privateKey, publicKey)
{
}

PIVKeyPair::~PIVKeyPair() {}

bool PIVKeyPair::isSpecificAc()
{
    PIVKeyAccess* key = dynamic_cast<PIVKeyAccess*>(getPrivateKey());
    return key != nullptr && key->isSpecificAc();
}

void PIVKeyPair::nameCertificate(CCertificate* certificate, const CString& name)
{
    PIVCertificateBody* pivCertificate = dynamic_cast<PIVCertificateBody*>(certificate);
    if (pivCertificate != nullptr)
        pivCertificate->setContainerName(name);
}
