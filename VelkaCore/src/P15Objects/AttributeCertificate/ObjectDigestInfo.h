/*
 * Declares an owning handle for an object digest structure; copies are independent and a
 * moved-from handle is null.
 */
#ifndef VELKA_P15OBJECTS_OBJECTDIGESTINFO_H
#define VELKA_P15OBJECTS_OBJECTDIGESTINFO_H

#include "P15Objects/AttributeCertificate/AttributeCertificateAsn1.h"
#include "P15Objects/AttributeCertificate/ObjectIdentifier.h"

#include <vector>

// ObjectDigestInfo: a digest of the holder's object.
class ObjectDigestInfo
{
public:
    explicit ObjectDigestInfo(ASN1_OBJECT_DIGESTINFO* value = nullptr);
    ObjectDigestInfo(const ObjectDigestInfo& other);
    ObjectDigestInfo(ObjectDigestInfo&& other) noexcept;
    ObjectDigestInfo& operator=(ObjectDigestInfo other) noexcept;
    virtual ~ObjectDigestInfo();

    bool isNull() const { return m_value == nullptr; }
    // The pointer remains the property of this object and is valid only until it is destroyed,
    // assigned to or moved from.
    const ASN1_OBJECT_DIGESTINFO* get() const { return m_value; }

    long getDigestedObjectType() const;
    ObjectIdentifier getDigestAlgorithm() const;
    std::vector<unsigned char> getObjectDigest() const;

private:
    ASN1_OBJECT_DIGESTINFO* m_value;
};

#endif
