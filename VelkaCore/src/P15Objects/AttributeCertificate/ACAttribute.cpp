/*
 * Holds one OpenSSL attribute as its sole owner: a copy duplicates the structure, a move leaves
 * null behind, and the destructor frees what is held.
 */
#include "P15Objects/AttributeCertificate/ACAttribute.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <utility>

ACAttribute::ACAttribute(X509_ATTRIBUTE* value) : m_value(value) {}

ACAttribute::ACAttribute(const ACAttribute& other)
    : m_value(other.m_value ? X509_ATTRIBUTE_dup(other.m_value) : nullptr)
{
}

ACAttribute::ACAttribute(ACAttribute&& other) noexcept : m_value(other.m_value)
{
    other.m_value = nullptr;
}

ACAttribute& ACAttribute::operator=(ACAttribute other) noexcept
{
    std::swap(m_value, other.m_value);
    return *this;
}

ACAttribute::~ACAttribute()
{
    X509_ATTRIBUTE_free(m_value);
}

ObjectIdentifier ACAttribute::getOid() const
{
    ASN1_OBJECT* type = m_value ? X509_ATTRIBUTE_get0_object(m_value) : nullptr;
    // The type read above still belongs to the attribute, so the ObjectIdentifier is given a
    // duplicate.
    return ObjectIdentifier(type ? OBJ_dup(type) : nullptr);
}
