/*
 * Declares an owning handle for an issuer-and-serial structure, with getters that return values
 * independent of the handle's pointer.
 */
#ifndef VELKA_P15OBJECTS_ISSUERSERIAL_H
#define VELKA_P15OBJECTS_ISSUERSERIAL_H

#include "P15Objects/AttributeCertificate/AttributeCertificateAsn1.h"
#include "P15Objects/AttributeCertificate/X509Name.h"

#include <string>
#include <vector>

// IssuerSerial: an issuer's names and a certificate serial number.
class IssuerSerial
{
public:
    explicit IssuerSerial(ASN1_ISSUER_SERIAL* value = nullptr);
    IssuerSerial(const IssuerSerial& other);
    IssuerSerial(IssuerSerial&& other) noexcept;
    IssuerSerial& operator=(IssuerSerial other) noexcept;
    virtual ~IssuerSerial();

    bool isNull() const { return m_value == nullptr; }
    // Lends the pointer without giving it up: it must not be freed by the caller or used after
    // this object is gone.
    const ASN1_ISSUER_SERIAL* get() const { return m_value; }

    X509Name getIssuer() const;
    long getSerial() const;
    std::string getSerialString() const;
    std::vector<unsigned char> getIssuerUid() const;

private:
    ASN1_ISSUER_SERIAL* m_value;
};

#endif
