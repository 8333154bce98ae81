#ifndef VELKA_CSORVANRSAPRIVATEKEYOBJECT_H
#define VELKA_CSORVANRSAPRIVATEKEYOBJECT_H

#include "P15Objects/CP15RSAPrivateKeyObject.h"

// The PrKDF descriptor of a Sorvan V3 RSA private key: its kind is the one
// the card's key store shares with the secret keys.
class CSorvanRsaPrivateKeyObject : public CP15RSAPrivateKeyObject
{
public:
    explicit CSorvanRsaPrivateKeyObject(CCryptoObject* object);
    ~CSorvanRsaPrivateKeyObject() override;

    CObjectDesc* clone() override;
    unsigned int getObjectKind() override;

    static constexpr unsigned int kObjectKind = 0xA000;
};

#endif
