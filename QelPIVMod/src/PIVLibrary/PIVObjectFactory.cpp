/*
 * Supplies the PIV classes for the creation hooks of the key slot factory, whose base class picks
 * the hook. Each key and certificate hook returns a new object bound to the module it was given;
 * the credential is the one created without a module.
 */
#include "PIVLibrary/PIVObjectFactory.h"

#include "Cryptoki/CryptokiTypes.h"
#include "Cryptoki/CryptokiVendor.h"
#include "PIVLibrary/PIVCertificate.h"
#include "PIVLibrary/PIVCredential.h"
#include "PIVLibrary/PIVECCPrivateKey.h"
#include "PIVLibrary/PIVECCPublicKey.h"
#include "PIVLibrary/PIVRSAPrivateKey.h"
#include "PIVLibrary/PIVRSAPublicKey.h"
#include "Toolbox/CLogger.h"

PIVObjectFactory::PIVObjectFactory() : CKeySlotObjectFactory("PIVObjectFactory") {}

PIVObjectFactory::~PIVObjectFactory() {}

CCryptoObject* PIVObjectFactory::newCertificate(ICardModuleBase* module)
{
    return new PIVCertificate(module);
}

CCryptoObject* PIVObjectFactory::newRSAPublicKey(ICardModuleBase* module)
{
    return new PIVRSAPublicKey(module);
}

CCryptoObject* PIVObjectFactory::newECCPublicKey(ICardModuleBase* module)
{
    return new PIVECCPublicKey(module);
}

CCryptoObject* PIVObjectFactory::newRSAPrivateKey(ICardModuleBase* module)
{
    // The cast settles through which base the new key becomes a CCryptoObject.
    return static_cast<CRSAPrivateKey*>(new PIVRSAPrivateKey(module));
}

CCryptoObject* PIVObjectFactory::newECCPrivateKey(ICardModuleBase* module)
{
    return static_cast<CECCPrivateKey*>(new PIVECCPrivateKey(module));
}

CCryptoObject* PIVObjectFactory::newOtherObject(unsigned long objectClass, ICardModuleBase*)
{
    // Classes other than CKO_CREDENTIAL yield no object, so a caller has to expect nullptr.
    if (objectClass != CKO_CREDENTIAL)
        return nullptr;
    VELKA_LOGGER->writeLogs(SEV_INFO, "CKO_CREDENTIAL initialize \r\n");
    return new PIVCredential(nullptr);
}
