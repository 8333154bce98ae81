#ifndef VELKA_CIASOBJECTFACTORY_H
#define VELKA_CIASOBJECTFACTORY_H

#include "P15Objects/CP15ObjectFactory.h"

// The IAS-ECC module's object factory: token templates and the PKCS#15
// reading get the IAS-ECC object classes; session templates the object
// model's plain ones.
class CIASObjectFactory : public CP15ObjectFactory
{
public:
    CIASObjectFactory();
    ~CIASObjectFactory() override;

    using CP15ObjectFactory::getInstance;
    // Objects are never built from a serialised form: null.
    CCardObject* getInstance(ICardModuleBase* module, unsigned char* data, short length) override;
    // An empty object of the class for reading: 0 data, 1 certificate, 2 RSA
    // public key, 3 RSA private key, 16 PIN.
    CCardObject* getInstance(ICardModuleBase* module, unsigned int objectClass) override;
    // The same refined by certificate or key type.
    CCardObject* getInstance(ICardModuleBase* module, unsigned int objectClass, unsigned int type) override;
    CCardObject* instanciateObject(CTemplate& values, ICardModuleBase* module) override;

protected:
    CCryptoObject* newTokenObject(ICardModuleBase* module, unsigned long objectClass,
                                  CTemplate& values) override;
};

#endif
