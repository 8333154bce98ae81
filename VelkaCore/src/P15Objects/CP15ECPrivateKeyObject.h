#ifndef VELKA_CP15ECPRIVATEKEYOBJECT_H
#define VELKA_CP15ECPRIVATEKEYOBJECT_H

#include "P15Objects/CP15KeyDescriptor.h"

struct PrivateKeyChoice;
struct PrivateKeyObjectEC;
struct PrivateECKeyAttributes;

// Descriptor of an EC private key of the PrKDF.
class CP15ECPrivateKeyObject : public CP15KeyDescriptor<CP15ECPrivateKeyObject, CP15PrivateKeyObject>
{
public:
    explicit CP15ECPrivateKeyObject(CCryptoObject* object);
    ~CP15ECPrivateKeyObject() override;

    unsigned int GetP15Content(CBuffer& content) override;

    unsigned int InitFromP15ToP11(PrivateKeyObjectEC* entry);
    // The domain parameters of paramsAndOps go to the key.
    unsigned int PrivateECKeyAttributesToP11(PrivateECKeyAttributes* attributes);
    unsigned int PrivateECKeyAttributesFromP11(PrivateECKeyAttributes* attributes);
    // An empty path, and the key's domain parameters when it has them.
    unsigned int SerializeP15EFID(PrivateECKeyAttributes* attributes);
    unsigned int SerializeToP15(PrivateKeyChoice* entry, CBuffer& content);

    static constexpr unsigned int kObjectKind = 0x3600;
};

#endif
