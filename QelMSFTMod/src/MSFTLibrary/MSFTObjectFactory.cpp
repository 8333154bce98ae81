/*
 * Supplies the concrete classes for the creation hooks of CKeySlotObjectFactory. Each hook
 * allocates a new object bound to the given module and returns it as a CCryptoObject.
 */
#include "MSFTLibrary/MSFTObjectFactory.h"

#include "MSFTLibrary/MSFTCertificate.h"
#include "MSFTLibrary/MSFTECCPrivateKey.h"
#include "MSFTLibrary/MSFTECCPublicKey.h"
#include "MSFTLibrary/MSFTRSAPrivateKey.h"
#include "MSFTLibrary/MSFTRSAPublicKey.h"

MSFTObjectFactory::MSFTObjectFactory() : CKeySlotObjectFactory("MSFTObjectFactory") {}

MSFTObjectFactory::~MSFTObjectFactory() {}

CCryptoObject* MSFTObjectFactory::newCertificate(ICardModuleBase* module)
{
    return new MSFTCertificate(module);
}

CCryptoObject* MSFTObjectFactory::newRSAPublicKey(ICardModuleBase* module)
{
    return new MSFTRSAPublicKey(module);
}

CCryptoObject* MSFTObjectFactory::newECCPublicKey(ICardModuleBase* module)
{
    return new MSFTECCPublicKey(module);
}

CCryptoObject* MSFTObjectFactory::newRSAPrivateKey(ICardModuleBase* module)
{
    // The conversion to CCryptoObject goes by way of CRSAPrivateKey, so the pointer refers to that
    // base's part of the object.
    return static_cast<CRSAPrivateKey*>(new MSFTRSAPrivateKey(module));
}

CCryptoObject* MSFTObjectFactory::newECCPrivateKey(ICardModuleBase* module)
{
    return static_cast<CECCPrivateKey*>(new MSFTECCPrivateKey(module));
}
