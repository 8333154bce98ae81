/*
 * Owns the holder structure of an attribute certificate and answers from its three optional parts:
 * a base certificate ID, entity names and an object digest. An absent certificate ID or digest
 * gives a default-built object.
 */
#include "P15Objects/AttributeCertificate/ACHolder.h"

#include <utility>

ACHolder::ACHolder(ASN1_HOLDER* value) : m_value(value) {}

ACHolder::ACHolder(const ACHolder& other) : m_value(other.m_value ? ASN1_HOLDER_dup(other.m_value) : nullptr)
{
}

ACHolder::ACHolder(ACHolder&& other) noexcept : m_value(other.m_value)
{
    other.m_value = nullptr;
}

ACHolder& ACHolder::operator=(ACHolder other) noexcept
{
    std::swap(m_value, other.m_value);
    return *this;
}

ACHolder::~ACHolder()
{
    ASN1_HOLDER_free(m_value);
}

std::vector<unsigned char> ACHolder::getValue() const
{
    std::vector<unsigned char> out;
    if (m_value == nullptr)
        return out;
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself and points der at it, so it has to be
    // released below with OPENSSL_free.
    int len = i2d_ASN1_HOLDER(m_value, &der);
    if (len > 0 && der != nullptr)
        out.assign(der, der + len);
    OPENSSL_free(der);
    return out;
}

IssuerSerial ACHolder::getHolderBaseCertId() const
{
    if (m_value == nullptr || m_value->baseCertificateID == nullptr)
        return IssuerSerial();
    return IssuerSerial(ASN1_ISSUER_SERIAL_dup(m_value->baseCertificateID));
}

X509Name ACHolder::getHolderEntityName() const
{
    return m_value ? X509Name::fromGeneralNames(m_value->entityName) : X509Name();
}

ObjectDigestInfo ACHolder::getHolderObjectDigestInfo() const
{
    if (m_value == nullptr || m_value->objectDigestInfo == nullptr)
        return ObjectDigestInfo();
    // A duplicate, so that the result and this holder do not share one structure.
    return ObjectDigestInfo(ASN1_OBJECT_DIGESTINFO_dup(m_value->objectDigestInfo));
}
