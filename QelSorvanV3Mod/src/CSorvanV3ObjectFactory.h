#ifndef VELKA_CSORVANV3OBJECTFACTORY_H
#define VELKA_CSORVANV3OBJECTFACTORY_H

#include "P15Objects/CP15ObjectFactory.h"

// The object factory of Sorvan V3 cards, for the engine's templates and for
// the PKCS#15 reading of the card's directories alike. Session templates get
// the object model's plain objects; RC2 and RC4 keys stay in software.
class CSorvanV3ObjectFactory : public CP15ObjectFactory
{
public:
    static const char* const RSA_PUBLIC_LABEL;  // "SorvanV3 rsa Public key"
    static const char* const RSA_PRIVATE_LABEL; // "SorvanV3 rsa Private key"
    static const char* const EC_PUBLIC_LABEL;   // "SorvanV3 ecc Public key"
    static const char* const EC_PRIVATE_LABEL;  // "SorvanV3 ecc Private key"

    CSorvanV3ObjectFactory();
    ~CSorvanV3ObjectFactory() override;

    using CP15ObjectFactory::getInstance;
    // Objects are never built from a serialised form: null.
    CCardObject* getInstance(ICardModuleBase* module, unsigned char* data, short length) override;
    // An empty object of the class: 0 data, 1 certificate, 2 RSA public
    // key, 3 RSA private key, 16 PIN.
    CCardObject* getInstance(ICardModuleBase* module, unsigned int objectClass) override;
    // The same refined by certificate or key type; DES keys get the size of
    // their type (64, 128, 192 bits), AES keys keep theirs to their
    // attributes.
    CCardObject* getInstance(ICardModuleBase* module, unsigned int objectClass, unsigned int type) override;
    CCardObject* instanciateObject(CTemplate& values, ICardModuleBase* module) override;

protected:
    CCryptoObject* newTokenObject(ICardModuleBase* module, unsigned long objectClass,
                                  CTemplate& values) override;
};

#endif
