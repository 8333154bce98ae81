/*
 * Declares the two-way mapping between an EC public key object and its PKCS#15 record: the ToP11
 * methods read a decoded record, while GetP15Content drives the FromP11 and Serialize methods to
 * write one.
 */
#ifndef VELKA_CP15ECPUBLICKEYOBJECT_H
#define VELKA_CP15ECPUBLICKEYOBJECT_H

#include "P15Objects/CP15KeyDescriptor.h"

struct PublicKeyChoice;
struct PublicKeyObjectEC;
struct PublicECKeyAttributes;

// Descriptor of an EC public key of the PuKDF; its point is always
// written inline.
class CP15ECPublicKeyObject : public CP15KeyDescriptor<CP15ECPublicKeyObject, CP15PublicKeyObject>
{
public:
    explicit CP15ECPublicKeyObject(CCryptoObject* object);
    ~CP15ECPublicKeyObject() override;

    unsigned int GetP15Content(CBuffer& content) override;

    unsigned int InitFromP15ToP11(PublicKeyObjectEC* entry);
    unsigned int PublicECKeyAttributesToP11(PublicECKeyAttributes* attributes);
    unsigned int PublicECKeyAttributesFromP11(PublicECKeyAttributes* attributes);
    unsigned int SerializeP15EFID(PublicECKeyAttributes* attributes);
    unsigned int SerializeToP15(PublicKeyChoice* entry, CBuffer& content);

    // The low byte stays zero because CP15KeyContainer ORs a key's number into it: 0x3700 with
    // 0x05 gives 0x3705.
    static constexpr unsigned int kObjectKind = 0x3700;
};

#endif
