#ifndef VELKA_CP15RSAPUBLICKEYOBJECT_H
#define VELKA_CP15RSAPUBLICKEYOBJECT_H

#include "P15Objects/CP15KeyDescriptor.h"

struct PublicKeyObjectRSA;
struct PublicRSAKeyAttributes;

// Descriptor of an RSA public key of the PuKDF. A key whose value the
// entry held inline is written back inline.
class CP15RSAPublicKeyObject : public CP15KeyDescriptor<CP15RSAPublicKeyObject, CP15PublicKeyObject>
{
public:
    explicit CP15RSAPublicKeyObject(CCryptoObject* object);
    ~CP15RSAPublicKeyObject() override;

    unsigned int GetP15Content(CBuffer& content) override;

    unsigned int InitFromP15ToP11(PublicKeyObjectRSA* entry);
    unsigned int PublicRSAKeyAttributesToP11(PublicRSAKeyAttributes* attributes);
    unsigned int PublicRSAKeyAttributesFromP11(PublicRSAKeyAttributes* attributes);
    // Inline modulus and exponent, or an empty path.
    unsigned int SerializeP15EFID(PublicRSAKeyAttributes* attributes);
    unsigned int SerializeToP15(PublicKeyObjectRSA* entry, CBuffer& content);

    static constexpr unsigned int kObjectKind = 0x3300;
};

#endif
