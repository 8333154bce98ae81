/*
 * Owns a decoded attribute certificate and, when built from DER, the bytes it came from. The
 * structure feeds getSignature and getInfo, the bytes feed getValue, and m_valid records whether
 * the structure is there.
 */
#include "P15Objects/AttributeCertificate/AttributeCertificate.h"

AttributeCertificate::AttributeCertificate() : m_value(nullptr), m_valid(false) {}

// m_der stays empty here, so getValue gives no bytes for a certificate built this way.
AttributeCertificate::AttributeCertificate(ASN1_ATTRIBUTE_CERTIFICATE* value)
    : m_value(value), m_valid(value != nullptr)
{
}

AttributeCertificate::AttributeCertificate(const std::vector<unsigned char>& der)
    : m_value(nullptr), m_der(der), m_valid(false)
{
    if (!m_der.empty())
    {
        // The decoder is bounded by the real length of the bytes.
        const unsigned char* p = m_der.data();
        // d2i moves the pointer it is given past what it has read, hence the separate p; it
        // returns null when decoding fails.
        m_value = d2i_ASN1_ATTRIBUTE_CERTIFICATE(nullptr, &p, static_cast<long>(m_der.size()));
    }
    m_valid = m_value != nullptr;
}

AttributeCertificate::AttributeCertificate(const AttributeCertificate& other)
    : m_value(other.m_value ? ASN1_ATTRIBUTE_CERTIFICATE_dup(other.m_value) : nullptr), m_der(other.m_der),
      m_valid(m_value != nullptr)
{
}

AttributeCertificate& AttributeCertificate::operator=(const AttributeCertificate& other)
{
    if (this != &other)
    {
        ASN1_ATTRIBUTE_CERTIFICATE* copy =
            other.m_value ? ASN1_ATTRIBUTE_CERTIFICATE_dup(other.m_value) : nullptr;
        ASN1_ATTRIBUTE_CERTIFICATE_free(m_value);
        m_value = copy;
        m_der = other.m_der;
        m_valid = m_value != nullptr;
    }
    return *this;
}

AttributeCertificate::~AttributeCertificate()
{
    ASN1_ATTRIBUTE_CERTIFICATE_free(m_value);
}

std::vector<unsigned char> AttributeCertificate::getSignature() const
{
    return m_value ? asn1StringBytes(m_value->signatureValue) : std::vector<unsigned char>();
}

AttributeCertificateInfo AttributeCertificate::getInfo() const
{
    if (m_value == nullptr || m_value->acinfo == nullptr)
        return AttributeCertificateInfo();
    // AttributeCertificateInfo frees what it is given, so passing acinfo itself would have it
    // freed twice.
    return AttributeCertificateInfo(ASN1_ATTRIBUTE_CERTIFICATE_INFO_dup(m_value->acinfo));
}
