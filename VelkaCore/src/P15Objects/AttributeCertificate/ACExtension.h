/*
 * Declares an owning wrapper for an X509_EXTENSION, which may be null, with type, critical flag
 * and value read from the structure on demand.
 */
#ifndef VELKA_P15OBJECTS_ACEXTENSION_H
#define VELKA_P15OBJECTS_ACEXTENSION_H

#include "P15Objects/AttributeCertificate/ObjectIdentifier.h"

#include "Toolbox/crypto/OpenSslTypes.h"

#include <vector>

// One extension of an attribute certificate.
class ACExtension
{
public:
    // Takes over the value, which the destructor later frees; the caller must not free it too.
    explicit ACExtension(X509_EXTENSION* value = nullptr);
    ACExtension(const ACExtension& other);
    ACExtension(ACExtension&& other) noexcept;
    ACExtension& operator=(ACExtension other) noexcept;
    virtual ~ACExtension();

    bool isNull() const { return m_value == nullptr; }
    const X509_EXTENSION* get() const { return m_value; }

    ObjectIdentifier getOid() const;
    bool isCritical() const;
    std::vector<unsigned char> getValue() const;

private:
    X509_EXTENSION* m_value;
};

#endif
