#ifndef VELKA_PIV_PIVOBJECTFACTORY_H
#define VELKA_PIV_PIVOBJECTFACTORY_H

#include "CardModule/CKeySlotObjectFactory.h"

// The object factory of the PIV module: token templates become PIV objects
// by class and key or certificate type, credentials included; a four-byte
// object record becomes a PIV key object. Session templates go to the base
// factory.
class PIVObjectFactory : public CKeySlotObjectFactory
{
public:
    PIVObjectFactory();
    ~PIVObjectFactory() override;

protected:
    CCryptoObject* newCertificate(ICardModuleBase* module) override;
    CCryptoObject* newRSAPublicKey(ICardModuleBase* module) override;
    CCryptoObject* newECCPublicKey(ICardModuleBase* module) override;
    CCryptoObject* newRSAPrivateKey(ICardModuleBase* module) override;
    CCryptoObject* newECCPrivateKey(ICardModuleBase* module) override;
    CCryptoObject* newOtherObject(unsigned long objectClass, ICardModuleBase* module) override;
};

#endif
