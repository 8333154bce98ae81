/*
 * Declares an owning wrapper for an ASN1_HOLDER. The holder can be identified in up to three ways,
 * and each has its own getter that returns a separate object.
 */
#ifndef VELKA_P15OBJECTS_ACHOLDER_H
#define VELKA_P15OBJECTS_ACHOLDER_H

#include "P15Objects/AttributeCertificate/AttributeCertificateAsn1.h"
#include "P15Objects/AttributeCertificate/IssuerSerial.h"
#include "P15Objects/AttributeCertificate/ObjectDigestInfo.h"
#include "P15Objects/AttributeCertificate/X509Name.h"

#include <vector>

// The holder of an attribute certificate.
class ACHolder
{
public:
    explicit ACHolder(ASN1_HOLDER* value = nullptr);
    ACHolder(const ACHolder& other);
    ACHolder(ACHolder&& other) noexcept;
    ACHolder& operator=(ACHolder other) noexcept;
    virtual ~ACHolder();

    bool isNull() const { return m_value == nullptr; }
    const ASN1_HOLDER* get() const { return m_value; }

    // The whole holder as DER; empty for a null holder or when encoding fails.
    std::vector<unsigned char> getValue() const;
    IssuerSerial getHolderBaseCertId() const;
    X509Name getHolderEntityName() const;
    ObjectDigestInfo getHolderObjectDigestInfo() const;

private:
    ASN1_HOLDER* m_value;
};

#endif
