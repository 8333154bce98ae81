#ifndef VELKA_P15OBJECTS_ATTRIBUTECERTIFICATEINFO_H
#define VELKA_P15OBJECTS_ATTRIBUTECERTIFICATEINFO_H

#include "ACAttribute.h"
#include "ACExtension.h"
#include "ACHolder.h"
#include "ACValidity.h"
#include "AttributeCertificateAsn1.h"
#include "ObjectIdentifier.h"
#include "X509Name.h"

#include <cstdint>
#include <string>
#include <vector>

// The signed part of an attribute certificate.
class AttributeCertificateInfo
{
public:
    explicit AttributeCertificateInfo(ASN1_ATTRIBUTE_CERTIFICATE_INFO* value = nullptr);
    AttributeCertificateInfo(const AttributeCertificateInfo& other);
    AttributeCertificateInfo(AttributeCertificateInfo&& other) noexcept;
    AttributeCertificateInfo& operator=(AttributeCertificateInfo other) noexcept;
    virtual ~AttributeCertificateInfo();

    bool isNull() const { return m_value == nullptr; }

    long getVersion() const;
    ACHolder getHolder() const;
    X509Name getIssuer() const;
    std::vector<unsigned char> getIssuerValue() const;
    ObjectIdentifier getSignature() const;
    uint32_t getSerial() const;
    std::string getSerialString() const;
    ACValidity getValidity() const;
    int countAttributes() const;
    // A copy the caller frees with X509_ATTRIBUTE_free, or null.
    X509_ATTRIBUTE* getX509Attribute(int index) const;
    std::vector<ACAttribute> getAttributes() const;
    std::vector<ACExtension> getExtensions() const;

private:
    const GENERAL_NAMES* issuerNames() const;

    ASN1_ATTRIBUTE_CERTIFICATE_INFO* m_value;
};

#endif
