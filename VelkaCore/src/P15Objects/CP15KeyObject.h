#ifndef VELKA_CP15KEYOBJECT_H
#define VELKA_CP15KEYOBJECT_H

#include "P15Objects/CP15CryptoObject.h"

class CKey;
struct CommonKeyAttributes;

// Descriptor of a key object: the common key attributes (identifier,
// usage, access flags, native flag, key reference, dates, algorithm
// references) and the usage bits PKCS#11 has no attribute for.
// Card modules rely on the order of the virtual operations; append only.
class CP15KeyObject : public CP15CryptoObject
{
public:
    explicit CP15KeyObject(CCryptoObject* object);
    ~CP15KeyObject() override;

    CObjectDesc* clone() override;
    void copyObject(CObjectDesc* source) override;
    // High byte of the EFIDs of such objects.
    virtual unsigned int getObjectKind();

    // From the card: 0, or 1 for a key reference shorter than two octets
    // (usage, access flags and algorithm references then stay unread).
    unsigned int CommonKeyAttributesToP11(CommonKeyAttributes* attributes);
    void P15KeyUsageToP11(CommonKeyAttributes* attributes);
    void P15KeyAccessToP11(CommonKeyAttributes* attributes);
    // To the card: 0, or the failure of a list append.
    unsigned int CommonKeyAttributesFromP11(CommonKeyAttributes* attributes);
    void P11ToP15KeyUsage(CommonKeyAttributes* attributes);
    void P11ToP15KeyAccesFlag(CommonKeyAttributes* attributes);

    // Some access rule grants compute digital signature.
    bool canPsoCds() const { return m_explicitAccessMode != 0; }
    bool isNonRepudiation() const { return m_nonRepudiation != 0; }
    bool isVerify() const { return m_verify != 0; }
    bool isDerive() const { return m_derive != 0; }
    bool isNative() const { return m_native != 0; }
    const CBuffer& getAlgorithmReferences() const { return m_algReferences; }

    static constexpr unsigned int kObjectKind = 0x3100;
    // Result of a key reference that gives no EFID.
    static constexpr unsigned int kBadKeyReference = 1;

protected:
    CKey* getKey() const;

    CBuffer m_algReferences;
    short m_verify;
    short m_nonRepudiation;
    short m_derive;
    short m_native;
};

#endif
