/*
 * Decodes a DER certificate with OpenSSL and copies out the few values the windows need, so no
 * OpenSSL object outlives the constructor. The helpers renumber the key-usage bits, pick subject
 * entries and print the certificate as text. expiry() later combines the stored NotAfter count
 * with the time zone in force at the call.
 */
#include "npapi/CertificateValues.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace
{

// OpenSSL's key-usage value keeps the DER bit string's first byte as it
// stands (digitalSignature 0x80 ... cRLSign 0x02) and decipherOnly as 0x8000.
unsigned int namedBits(std::uint32_t openSslUsage)
{
    unsigned int bits = 0;
    for (int bit = 0; bit < 8; ++bit)
    {
        // Reverses the bit order: 0x80 becomes 1 and 0x40 becomes 2, so 0xC0 gives 3, whose bit 1
        // makes signingBit() 1.
        if ((openSslUsage & (0x80u >> bit)) != 0)
            bits |= 1u << bit;
    }
    if ((openSslUsage & KU_DECIPHER_ONLY) != 0)
        bits |= 1u << 8;
    return bits;
}

std::string lastEntry(X509_NAME* name, int nid)
{
    std::string value;
    // Each search resumes after the previous hit until the index is negative, so the last match
    // wins, even if it fails to convert and leaves an empty text.
    for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(name, nid, i))
    {
        unsigned char* utf8 = nullptr;
        int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
        value = length >= 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)) : "";
        OPENSSL_free(utf8);
    }
    return value;
}

std::string printed(X509* certificate)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    // Without the ESC_MSB flag, non-ASCII letters in names stay UTF-8 instead of becoming
    // backslash escapes.
    if (!out || X509_print_ex(out.get(), certificate, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB, 0) != 1)
        return std::string();
    char* data = nullptr;
    // The bytes belong to the BIO, so they are copied before it is freed.
    long length = BIO_get_mem_data(out.get(), &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

} // namespace

CertificateValues::CertificateValues(const std::vector<unsigned char>& der)
{
    // d2i_X509 moves the pointer it is given, hence a separate one.
    const unsigned char* p = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    if (!certificate)
        return;
    // X509_get_key_usage answers "all bits" for a certificate without the
    // extension, which counts as no bit set here.
    if ((X509_get_extension_flags(certificate.get()) & EXFLAG_KUSAGE) != 0)
        m_keyUsage = namedBits(X509_get_key_usage(certificate.get()));

    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> reference(ASN1_TIME_new(), ASN1_TIME_free);
    int days = 0;
    int seconds = 0;
    // 2001-01-01 00:00:00 UTC is 978307200 seconds after the Unix epoch.
    if (!reference || ASN1_TIME_set(reference.get(), 978307200) == nullptr ||
        ASN1_TIME_diff(&days, &seconds, reference.get(), X509_get0_notAfter(certificate.get())) != 1)
        return;
    // Widened before multiplying, as 32 bits overflow past 24855 days. Two days and 3600 seconds
    // give 176400.
    m_notAfterSince2001 = static_cast<std::int64_t>(days) * 86400 + seconds;

    X509_NAME* subject = X509_get_subject_name(certificate.get());
    m_commonName = lastEntry(subject, NID_commonName);
    m_organisation = lastEntry(subject, NID_organizationName);
    m_text = printed(certificate.get());
    // Set last, so an early return above leaves isValid() false.
    m_valid = true;
}

std::int64_t CertificateValues::expiry() const
{
    std::tm midnight = {};
    midnight.tm_year = 2001 - 1900;
    midnight.tm_mon = 0;
    midnight.tm_mday = 1;
    midnight.tm_isdst = -1;
    // At UTC+2 local midnight is 978300000, so a count of 176400 gives 978476400.
    return static_cast<std::int64_t>(std::mktime(&midnight)) + m_notAfterSince2001;
}
