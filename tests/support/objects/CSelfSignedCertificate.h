#ifndef VELKA_TEST_CSELFSIGNEDCERTIFICATE_H
#define VELKA_TEST_CSELFSIGNEDCERTIFICATE_H

#include <vector>

// A self-signed X.509 certificate made with libcrypto at test time, over a
// fresh RSA (2048-bit, exponent 65537) or P-256 key, optionally with the
// smart-card logon extended key usage.
class CSelfSignedCertificate
{
public:
    enum KeyKind
    {
        RSA_KEY,
        EC_KEY
    };

    explicit CSelfSignedCertificate(KeyKind kind, bool smartCardLogon = false,
                                    const char* commonName = "Holder");

    const std::vector<unsigned char>& der() const { return m_der; }
    // RSA: unsigned big-endian modulus and exponent; EC: empty.
    const std::vector<unsigned char>& modulus() const { return m_modulus; }
    const std::vector<unsigned char>& exponent() const { return m_exponent; }
    // EC: the uncompressed point; RSA: empty.
    const std::vector<unsigned char>& point() const { return m_point; }

private:
    std::vector<unsigned char> m_der;
    std::vector<unsigned char> m_modulus;
    std::vector<unsigned char> m_exponent;
    std::vector<unsigned char> m_point;
};

#endif
