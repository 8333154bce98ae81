/*
 * Owns one OpenSSL object identifier and looks up its dotted text, names and numeric id, treating
 * a null identifier as unknown.
 */
#include "P15Objects/AttributeCertificate/ObjectIdentifier.h"

#include <openssl/objects.h>

#include <utility>

ObjectIdentifier::ObjectIdentifier(ASN1_OBJECT* oid) : m_oid(oid) {}

ObjectIdentifier::ObjectIdentifier(const ObjectIdentifier& other)
    : m_oid(other.m_oid ? OBJ_dup(other.m_oid) : nullptr)
{
}

ObjectIdentifier::ObjectIdentifier(ObjectIdentifier&& other) noexcept : m_oid(other.m_oid)
{
    other.m_oid = nullptr;
}

ObjectIdentifier& ObjectIdentifier::operator=(ObjectIdentifier other) noexcept
{
    std::swap(m_oid, other.m_oid);
    return *this;
}

ObjectIdentifier::~ObjectIdentifier()
{
    ASN1_OBJECT_free(m_oid);
}

std::string ObjectIdentifier::getOidStr() const
{
    if (m_oid == nullptr)
        return std::string();
    char buf[64] = {0};
    // The final 1 asks for dotted numbers even when OpenSSL knows a name, so commonName comes out
    // as 2.5.4.3.
    int n = OBJ_obj2txt(buf, sizeof(buf), m_oid, 1);
    if (n <= 0)
        return std::string();
    return std::string(buf);
}

std::string ObjectIdentifier::getName() const
{
    const char* sn = OBJ_nid2sn(getNid());
    // OpenSSL has a table entry for NID_undef too, so this test keeps that placeholder text from
    // being returned as a name.
    return (getNid() != NID_undef && sn != nullptr) ? std::string(sn) : std::string();
}

std::string ObjectIdentifier::getLongName() const
{
    const char* ln = OBJ_nid2ln(getNid());
    return (getNid() != NID_undef && ln != nullptr) ? std::string(ln) : std::string();
}

int ObjectIdentifier::getNid() const
{
    return m_oid ? OBJ_obj2nid(m_oid) : NID_undef;
}
