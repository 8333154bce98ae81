#ifndef VELKA_MSFTOBJECTFACTORY_H
#define VELKA_MSFTOBJECTFACTORY_H

#include "CardModule/CKeySlotObjectFactory.h"

// The object factory of the minidriver module: token certificates and RSA
// and EC keys become the module's classes, session templates the object
// model's software objects; a four-byte object record becomes a key of the
// module (the key classes add their own EFID offsets).
class MSFTObjectFactory : public CKeySlotObjectFactory
{
public:
    MSFTObjectFactory();
    ~MSFTObjectFactory() override;

protected:
    CCryptoObject* newCertificate(ICardModuleBase* module) override;
    CCryptoObject* newRSAPublicKey(ICardModuleBase* module) override;
    CCryptoObject* newECCPublicKey(ICardModuleBase* module) override;
    CCryptoObject* newRSAPrivateKey(ICardModuleBase* module) override;
    CCryptoObject* newECCPrivateKey(ICardModuleBase* module) override;
};

#endif
