#ifndef VELKA_CP15PRIVATEKEYOBJECT_H
#define VELKA_CP15PRIVATEKEYOBJECT_H

#include "P15Objects/CP15KeyObject.h"

struct CommonPrivateKeyAttributes;

// Descriptor of a private key: a key whose entry asks for user consent
// is made always-authenticate.
// Card modules rely on the order of the virtual operations; append only.
class CP15PrivateKeyObject : public CP15KeyObject
{
public:
    explicit CP15PrivateKeyObject(CCryptoObject* object);
    ~CP15PrivateKeyObject() override;

    CObjectDesc* clone() override;
    // The argument is not read. Always 0.
    virtual unsigned int PrivateKeyAttributesToP11(CommonPrivateKeyAttributes* attributes);
};

#endif
