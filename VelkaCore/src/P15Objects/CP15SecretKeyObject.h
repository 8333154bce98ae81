/*
 * Declares the secret key descriptor, whose own work is converting the key length.
 */
#ifndef VELKA_CP15SECRETKEYOBJECT_H
#define VELKA_CP15SECRETKEYOBJECT_H

#include "P15Objects/CP15KeyObject.h"

struct CommonSecretKeyAttributes;

// Descriptor of a secret key of the SKDF: its length in bits.
class CP15SecretKeyObject : public CP15KeyObject
{
public:
    explicit CP15SecretKeyObject(CCryptoObject* object);
    ~CP15SecretKeyObject() override;

    CObjectDesc* clone() override;
    unsigned int getObjectKind() override;

    // Missing attributes or a missing object count as success and change nothing.
    unsigned int CommonSecretKeyAttributesToP11(CommonSecretKeyAttributes* attributes);
    // Returns kFailure when the length member cannot be allocated.
    unsigned int CommonSecretKeyAttributesFromP11(CommonSecretKeyAttributes* attributes);

    static constexpr unsigned int kObjectKind = 0xA000;
};

#endif
