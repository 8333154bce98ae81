#ifndef VELKA_P15OBJECTS_ATTRIBUTECERTIFICATE_H
#define VELKA_P15OBJECTS_ATTRIBUTECERTIFICATE_H

#include "P15Objects/AttributeCertificate/AttributeCertificateAsn1.h"
#include "P15Objects/AttributeCertificate/AttributeCertificateInfo.h"

#include <vector>

// An X.509 attribute certificate decoded from DER.
class AttributeCertificate
{
public:
    AttributeCertificate();
    // Takes ownership of the structure.
    explicit AttributeCertificate(ASN1_ATTRIBUTE_CERTIFICATE* value);
    // Keeps a copy of the bytes; bytes that do not decode leave it not valid.
    explicit AttributeCertificate(const std::vector<unsigned char>& der);
    AttributeCertificate(const AttributeCertificate& other);
    AttributeCertificate& operator=(const AttributeCertificate& other);
    ~AttributeCertificate();

    bool isValid() const { return m_valid; }

    const std::vector<unsigned char>& getValue() const { return m_der; }
    std::vector<unsigned char> getSignature() const;
    AttributeCertificateInfo getInfo() const;

private:
    ASN1_ATTRIBUTE_CERTIFICATE* m_value;
    std::vector<unsigned char> m_der;
    bool m_valid;
};

#endif
