/*
 * Owns the signed body of an attribute certificate and splits it into wrapper objects. Holder,
 * validity, attributes and extensions are handed out as duplicates, so they can outlive this
 * object; issuerNames instead lends a pointer into the structure, which the two issuer getters use
 * at once. Missing parts give default objects, empty lists or zero.
 */
#include "P15Objects/AttributeCertificate/AttributeCertificateInfo.h"

#include <utility>

AttributeCertificateInfo::AttributeCertificateInfo(ASN1_ATTRIBUTE_CERTIFICATE_INFO* value) : m_value(value) {}

AttributeCertificateInfo::AttributeCertificateInfo(const AttributeCertificateInfo& other)
    : m_value(other.m_value ? ASN1_ATTRIBUTE_CERTIFICATE_INFO_dup(other.m_value) : nullptr)
{
}

AttributeCertificateInfo::AttributeCertificateInfo(AttributeCertificateInfo&& other) noexcept
    : m_value(other.m_value)
{
    other.m_value = nullptr;
}

AttributeCertificateInfo& AttributeCertificateInfo::operator=(AttributeCertificateInfo other) noexcept
{
    std::swap(m_value, other.m_value);
    return *this;
}

AttributeCertificateInfo::~AttributeCertificateInfo()
{
    ASN1_ATTRIBUTE_CERTIFICATE_INFO_free(m_value);
}

long AttributeCertificateInfo::getVersion() const
{
    // Version v2 is encoded as the number 1. A missing version gives 0, the same as an encoded 0.
    return (m_value && m_value->version) ? ASN1_INTEGER_get(m_value->version) : 0;
}

ACHolder AttributeCertificateInfo::getHolder() const
{
    if (m_value == nullptr || m_value->holder == nullptr)
        return ACHolder();
    return ACHolder(ASN1_HOLDER_dup(m_value->holder));
}

const GENERAL_NAMES* AttributeCertificateInfo::issuerNames() const
{
    if (m_value == nullptr || m_value->issuer == nullptr)
        return nullptr;
    const ASN1_ATTRIBUTE_CERTIFICATE_ISSUER* issuer = m_value->issuer;
    // Only the member of d that type selects may be read. In the v2 form the names are optional,
    // so null can come back even though an issuer is present.
    if (issuer->type == ASN1_ATTRIBUTE_CERTIFICATE_ISSUER::V2_FORM)
        return issuer->d.v2Form ? issuer->d.v2Form->issuerName : nullptr;
    return issuer->d.v1Form;
}

X509Name AttributeCertificateInfo::getIssuer() const
{
    return X509Name::fromGeneralNames(issuerNames());
}

std::vector<unsigned char> AttributeCertificateInfo::getIssuerValue() const
{
    std::vector<unsigned char> out;
    const GENERAL_NAMES* names = issuerNames();
    if (names == nullptr)
        return out;
    unsigned char* der = nullptr;
    // Encodes the names as one SEQUENCE, header included, into a buffer that OpenSSL allocates.
    int len = i2d_GENERAL_NAMES(names, &der);
    if (len > 0 && der != nullptr)
        out.assign(der, der + len);
    OPENSSL_free(der);
    return out;
}

ObjectIdentifier AttributeCertificateInfo::getSignature() const
{
    if (m_value == nullptr || m_value->signature == nullptr || m_value->signature->algorithm == nullptr)
        return ObjectIdentifier();
    return ObjectIdentifier(OBJ_dup(m_value->signature->algorithm));
}

uint32_t AttributeCertificateInfo::getSerial() const
{
    if (m_value == nullptr || m_value->serialNumber == nullptr)
        return 0;
    // The magnitude, big-endian, whatever the sign.
    const unsigned char* data = ASN1_STRING_get0_data(m_value->serialNumber);
    int len = ASN1_STRING_length(m_value->serialNumber);
    int start = 0;
    // Leading zeros are dropped first so that they do not count towards the eight bytes allowed
    // below.
    while (start < len && data[start] == 0)
        start++;
    if (len - start > 8)
        return 0xFFFFFFFFu;
    uint64_t v = 0;
    for (int i = start; i < len; i++)
        v = (v << 8) | data[i];
    // Only the low 32 bits survive: serial bytes 01 00 00 00 02 give 2, just as serial 2 does.
    // getSerialString keeps the whole number.
    return static_cast<uint32_t>(v & 0xFFFFFFFFu);
}

std::string AttributeCertificateInfo::getSerialString() const
{
    return m_value ? asn1IntegerDecimal(m_value->serialNumber) : std::string();
}

ACValidity AttributeCertificateInfo::getValidity() const
{
    if (m_value == nullptr || m_value->attrCertValidityPeriod == nullptr)
        return ACValidity();
    return ACValidity(ASN1_ATTRIBUTE_CERTIFICATE_VALIDITY_PERIOD_dup(m_value->attrCertValidityPeriod));
}

int AttributeCertificateInfo::countAttributes() const
{
    return (m_value && m_value->attributes) ? sk_X509_ATTRIBUTE_num(m_value->attributes) : 0;
}

X509_ATTRIBUTE* AttributeCertificateInfo::getX509Attribute(int index) const
{
    // countAttributes gives 0 for a null structure, so this range test also guards the use of
    // m_value below.
    if (index < 0 || index >= countAttributes())
        return nullptr;
    // The caller owns the duplicate; getAttributes passes it on to an ACAttribute, which frees it.
    return X509_ATTRIBUTE_dup(sk_X509_ATTRIBUTE_value(m_value->attributes, index));
}

std::vector<ACAttribute> AttributeCertificateInfo::getAttributes() const
{
    std::vector<ACAttribute> out;
    int n = countAttributes();
    for (int i = 0; i < n; i++)
        out.emplace_back(getX509Attribute(i));
    return out;
}

std::vector<ACExtension> AttributeCertificateInfo::getExtensions() const
{
    std::vector<ACExtension> out;
    if (m_value == nullptr || m_value->extensions == nullptr)
        return out;
    int n = sk_X509_EXTENSION_num(m_value->extensions);
    // A duplicate that fails is still added, as a null wrapper, so the list keeps the length and
    // order of the certificate's extensions.
    for (int i = 0; i < n; i++)
        out.emplace_back(X509_EXTENSION_dup(sk_X509_EXTENSION_value(m_value->extensions, i)));
    return out;
}
