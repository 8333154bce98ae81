#ifndef VELKA_TEST_CSELFSIGNEDCERTIFICATE_H
#define VELKA_TEST_CSELFSIGNEDCERTIFICATE_H

#include <openssl/types.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

// A self-signed X.509 certificate made with libcrypto at test time, over a
// fresh RSA (2048-bit, exponent 65537) or P-256 key or a key given (a
// virtual card's), optionally with the smart-card logon extended key usage,
// key-usage bits, a chosen NotAfter and an organisation.
class CSelfSignedCertificate
{
public:
    enum KeyKind
    {
        RSA_KEY,
        EC_KEY
    };

    struct Options
    {
        KeyKind kind = EC_KEY;
        bool smartCardLogon = false;
        std::string commonName = "Holder";
        // Subject O; none when empty.
        std::string organisation;
        // Further subject elements (short name, UTF-8 value), after CN and O.
        std::vector<std::pair<std::string, std::string>> moreSubject;
        // X.509 KeyUsage bits, bit i for named bit i (1 digitalSignature,
        // 2 nonRepudiation, 4 keyEncipherment ...); negative: no extension.
        int keyUsage = -1;
        // 0: a year from now.
        std::time_t notAfter = 0;
        long serial = 7;
        // Certifies and signs with this key (the caller's; kind is then
        // ignored) instead of a fresh one.
        EVP_PKEY* key = nullptr;
    };

    explicit CSelfSignedCertificate(KeyKind kind, bool smartCardLogon = false,
                                    const char* commonName = "Holder");
    explicit CSelfSignedCertificate(const Options& options);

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
