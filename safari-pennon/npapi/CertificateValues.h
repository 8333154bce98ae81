#ifndef PENNON_CERTIFICATEVALUES_H
#define PENNON_CERTIFICATEVALUES_H

#include <cstdint>
#include <string>
#include <vector>

// What the host's windows read of a card's certificate: its key usage, its
// expiry and its subject's common name and organisation, from the DER bytes.
class CertificateValues
{
public:
    // A certificate that does not decode leaves isValid() false and every
    // value empty or 0.
    explicit CertificateValues(const std::vector<unsigned char>& der);

    bool isValid() const { return m_valid; }

    // The key-usage extension as a number, bit i for X.509's named bit i
    // (1 digitalSignature, 2 nonRepudiation, ...); 0 without the extension.
    unsigned int keyUsage() const { return m_keyUsage; }
    // Bit 1, non-repudiation: the certificate is for signing. 0 or 1.
    unsigned int signingBit() const { return (m_keyUsage >> 1) & 1u; }

    // NotAfter as seconds after 2001-01-01 00:00:00 UTC.
    std::int64_t notAfterSince2001() const { return m_notAfterSince2001; }
    // The moment of expiry the windows use (seconds since the Unix epoch):
    // NotAfter's count added to local midnight of 1 January 2001, so under a
    // zone east of UTC a certificate counts as expired that many hours early.
    std::int64_t expiry() const;

    // The last common-name and the last organisation element of the subject
    // (UTF-8), or empty texts.
    const std::string& commonName() const { return m_commonName; }
    const std::string& organisation() const { return m_organisation; }

    // The certificate as readable text (OpenSSL's print form), for the
    // certificate view.
    const std::string& text() const { return m_text; }

private:
    bool m_valid = false;
    unsigned int m_keyUsage = 0;
    std::int64_t m_notAfterSince2001 = 0;
    std::string m_commonName;
    std::string m_organisation;
    std::string m_text;
};

#endif
