#ifndef VELKA_CP15CERTIFICATEOBJECT_H
#define VELKA_CP15CERTIFICATEOBJECT_H

#include "P15Objects/CP15CryptoObject.h"

struct CommonCertificateAttributes;
struct ReferencedValue;

// Descriptor of a certificate of the CDF. The value lives in a file of
// its own, which the entry's path names.
class CP15CertificateObject : public CP15CryptoObject
{
public:
    explicit CP15CertificateObject(CCryptoObject* object);
    ~CP15CertificateObject() override;

    virtual unsigned int getObjectKind() = 0;

    unsigned int CommonCertificateAttributesToP11(CommonCertificateAttributes* attributes);
    // Writes nothing: the identifier stays empty.
    unsigned int CommonCertificateAttributesFromP11(CommonCertificateAttributes* attributes);

    static constexpr unsigned int kObjectKind = 0x3400;

protected:
    // The EFID named by an indirect path value.
    void readEfid(ReferencedValue* value);
    // An indirect path value holding the card object's EFID.
    void writeEfid(ReferencedValue& value);
};

#endif
