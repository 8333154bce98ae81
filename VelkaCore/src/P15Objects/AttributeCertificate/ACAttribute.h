/*
 * Declares an owning wrapper for an X509_ATTRIBUTE, which may be null, and gives read access to
 * its type.
 */
#ifndef VELKA_P15OBJECTS_ACATTRIBUTE_H
#define VELKA_P15OBJECTS_ACATTRIBUTE_H

#include "P15Objects/AttributeCertificate/ObjectIdentifier.h"

#include "Toolbox/crypto/OpenSslTypes.h"

// One attribute of an attribute certificate.
class ACAttribute
{
public:
    explicit ACAttribute(X509_ATTRIBUTE* value = nullptr);
    ACAttribute(const ACAttribute& other);
    ACAttribute(ACAttribute&& other) noexcept;
    ACAttribute& operator=(ACAttribute other) noexcept;
    virtual ~ACAttribute();

    bool isNull() const { return m_value == nullptr; }
    // Lent, not given: the pointer dies with this object or when the object is assigned to.
    const X509_ATTRIBUTE* get() const { return m_value; }

    ObjectIdentifier getOid() const;

private:
    X509_ATTRIBUTE* m_value;
};

#endif
