/*
 * Owns one OpenSSL extension and reads its type, critical flag and raw value on request. Around
 * null it answers with false and no bytes.
 */
#include "P15Objects/AttributeCertificate/ACExtension.h"
#include "P15Objects/AttributeCertificate/AttributeCertificateAsn1.h"

#include <openssl/objects.h>

#include <utility>

ACExtension::ACExtension(X509_EXTENSION* value) : m_value(value) {}

ACExtension::ACExtension(const ACExtension& other)
    : m_value(other.m_value ? X509_EXTENSION_dup(other.m_value) : nullptr)
{
}

ACExtension::ACExtension(ACExtension&& other) noexcept : m_value(other.m_value)
{
    other.m_value = nullptr;
}

ACExtension& ACExtension::operator=(ACExtension other) noexcept
{
    // The parameter leaves with the old extension and frees it, which also covers self-assignment.
    std::swap(m_value, other.m_value);
    return *this;
}

ACExtension::~ACExtension()
{
    X509_EXTENSION_free(m_value);
}

ObjectIdentifier ACExtension::getOid() const
{
    ASN1_OBJECT* type = m_value ? X509_EXTENSION_get_object(m_value) : nullptr;
    return ObjectIdentifier(type ? OBJ_dup(type) : nullptr);
}

bool ACExtension::isCritical() const
{
    return m_value != nullptr && X509_EXTENSION_get_critical(m_value) > 0;
}

std::vector<unsigned char> ACExtension::getValue() const
{
    // These are the bytes inside the OCTET STRING, without its own tag and length.
    return m_value ? asn1StringBytes(X509_EXTENSION_get_data(m_value)) : std::vector<unsigned char>();
}
