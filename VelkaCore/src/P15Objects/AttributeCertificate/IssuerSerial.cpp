/*
 * Owns one issuer-and-serial structure through a single pointer that is duplicated on copy, handed
 * over on move and freed on destruction, while the getters turn a null pointer into empty results.
 */
#include "P15Objects/AttributeCertificate/IssuerSerial.h"

#include <utility>

IssuerSerial::IssuerSerial(ASN1_ISSUER_SERIAL* value) : m_value(value) {}

IssuerSerial::IssuerSerial(const IssuerSerial& other)
    : m_value(other.m_value ? ASN1_ISSUER_SERIAL_dup(other.m_value) : nullptr)
{
}

IssuerSerial::IssuerSerial(IssuerSerial&& other) noexcept : m_value(other.m_value)
{
    // Without this both destructors would free the same structure.
    other.m_value = nullptr;
}

IssuerSerial& IssuerSerial::operator=(IssuerSerial other) noexcept
{
    std::swap(m_value, other.m_value);
    return *this;
}

IssuerSerial::~IssuerSerial()
{
    ASN1_ISSUER_SERIAL_free(m_value);
}

X509Name IssuerSerial::getIssuer() const
{
    return m_value ? X509Name::fromGeneralNames(m_value->issuer) : X509Name();
}

long IssuerSerial::getSerial() const
{
    // Zero can mean no structure, no serial field or a real serial of 0.
    return (m_value && m_value->serial) ? ASN1_INTEGER_get(m_value->serial) : 0;
}

std::string IssuerSerial::getSerialString() const
{
    return m_value ? asn1IntegerDecimal(m_value->serial) : std::string();
}

std::vector<unsigned char> IssuerSerial::getIssuerUid() const
{
    return m_value ? asn1StringBytes(m_value->issuerUID) : std::vector<unsigned char>();
}
