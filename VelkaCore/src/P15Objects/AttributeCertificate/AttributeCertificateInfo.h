/*
 * Declares a wrapper around one raw pointer to the ASN.1 info structure, with getters that hand
 * out its parts as separate objects, plain values or lists. A null pointer is an accepted state,
 * so callers can test isNull before relying on what a getter returns.
 */
#ifndef VELKA_P15OBJECTS_ATTRIBUTECERTIFICATEINFO_H
#define VELKA_P15OBJECTS_ATTRIBUTECERTIFICATEINFO_H

#include "P15Objects/AttributeCertificate/ACAttribute.h"
#include "P15Objects/AttributeCertificate/ACExtension.h"
#include "P15Objects/AttributeCertificate/ACHolder.h"
#include "P15Objects/AttributeCertificate/ACValidity.h"
#include "P15Objects/AttributeCertificate/AttributeCertificateAsn1.h"
#include "P15Objects/AttributeCertificate/ObjectIdentifier.h"
#include "P15Objects/AttributeCertificate/X509Name.h"

#include <cstdint>
#include <string>
#include <vector>

// The signed part of an attribute certificate.
class AttributeCertificateInfo
{
public:
    // The default argument also makes this the default constructor, which gives the null state.
    explicit AttributeCertificateInfo(ASN1_ATTRIBUTE_CERTIFICATE_INFO* value = nullptr);
    AttributeCertificateInfo(const AttributeCertificateInfo& other);
    AttributeCertificateInfo(AttributeCertificateInfo&& other) noexcept;
    // Taken by value, so one operator serves both copy and move assignment.
    AttributeCertificateInfo& operator=(AttributeCertificateInfo other) noexcept;
    virtual ~AttributeCertificateInfo();

    bool isNull() const { return m_value == nullptr; }

    long getVersion() const;
    ACHolder getHolder() const;
    X509Name getIssuer() const;
    std::vector<unsigned char> getIssuerValue() const;
    ObjectIdentifier getSignature() const;
    // X.509 serials may run to 20 octets, more than 32 bits can hold; getSerialString returns text
    // instead.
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
