/*
 * Owns one object digest structure and reads its type, algorithm and digest octets, giving 0 or an
 * empty result where the structure or a needed field is null.
 */
#include "P15Objects/AttributeCertificate/ObjectDigestInfo.h"

#include <utility>

ObjectDigestInfo::ObjectDigestInfo(ASN1_OBJECT_DIGESTINFO* value) : m_value(value) {}

ObjectDigestInfo::ObjectDigestInfo(const ObjectDigestInfo& other)
    : m_value(other.m_value ? ASN1_OBJECT_DIGESTINFO_dup(other.m_value) : nullptr)
{
}

ObjectDigestInfo::ObjectDigestInfo(ObjectDigestInfo&& other) noexcept : m_value(other.m_value)
{
    other.m_value = nullptr;
}

ObjectDigestInfo& ObjectDigestInfo::operator=(ObjectDigestInfo other) noexcept
{
    std::swap(m_value, other.m_value);
    return *this;
}

ObjectDigestInfo::~ObjectDigestInfo()
{
    ASN1_OBJECT_DIGESTINFO_free(m_value);
}

long ObjectDigestInfo::getDigestedObjectType() const
{
    // Zero is also the standard's number for a public key, so the result alone does not tell a
    // missing field from that type.
    return (m_value && m_value->digestedObjectType) ? ASN1_ENUMERATED_get(m_value->digestedObjectType) : 0;
}

ObjectIdentifier ObjectDigestInfo::getDigestAlgorithm() const
{
    if (m_value == nullptr || m_value->digestAlgorithm == nullptr ||
        m_value->digestAlgorithm->algorithm == nullptr)
        return ObjectIdentifier();
    // ObjectIdentifier frees what it is given, so it needs its own duplicate. The algorithm's
    // parameters are not passed on.
    return ObjectIdentifier(OBJ_dup(m_value->digestAlgorithm->algorithm));
}

std::vector<unsigned char> ObjectDigestInfo::getObjectDigest() const
{
    return m_value ? asn1StringBytes(m_value->objectDigest) : std::vector<unsigned char>();
}
