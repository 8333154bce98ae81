#ifndef VELKA_CP15RSAPRIVATEKEYOBJECT_H
#define VELKA_CP15RSAPRIVATEKEYOBJECT_H

#include "P15Objects/CP15KeyDescriptor.h"

struct PrivateKeyObjectRSA;
struct PrivateRSAKeyAttributes;

// Descriptor of an RSA private key of the PrKDF.
class CP15RSAPrivateKeyObject : public CP15KeyDescriptor<CP15RSAPrivateKeyObject, CP15PrivateKeyObject>
{
public:
    explicit CP15RSAPrivateKeyObject(CCryptoObject* object);
    ~CP15RSAPrivateKeyObject() override;

    unsigned int GetP15Content(CBuffer& content) override;

    // kFailure for no entry, else the first failing step, else 0.
    unsigned int InitFromP15ToP11(PrivateKeyObjectRSA* entry);
    unsigned int PrivateRSAKeyAttributesToP11(PrivateRSAKeyAttributes* attributes);
    unsigned int PrivateRSAKeyAttributesFromP11(PrivateRSAKeyAttributes* attributes);
    // The value is an empty path: the card module knows the key's file.
    unsigned int SerializeP15EFID(PrivateRSAKeyAttributes* attributes);
    unsigned int SerializeToP15(PrivateKeyObjectRSA* entry, CBuffer& content);

    static constexpr unsigned int kObjectKind = 0x3200;
};

#endif
