#ifndef VELKA_TEST_CTESTCERTIFICATES_H
#define VELKA_TEST_CTESTCERTIFICATES_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <utility>
#include <vector>

// X.509 certificates made at test time with libcrypto, signed by one test CA.
class CTestCertificates
{
public:
    struct Spec
    {
        bool ec = false;
        std::vector<std::pair<std::string, std::string>> subject{{"CN", "Test Holder"}};
        std::vector<std::string> emails; // subject alternative names
        bool smartCardLogon = false;
        std::string keyUsage; // e.g. "digitalSignature,keyEncipherment"
        bool generalizedTime = false;
        std::string notBefore = "240101000000Z";
        std::string notAfter = "491231235959Z";
        std::vector<unsigned char> serial{0x01, 0x02};
    };

    static std::vector<unsigned char> make(const Spec& spec);
    static EVP_PKEY* rsaKey(); // the subject key of RSA certificates
    static EVP_PKEY* ecKey();  // the subject key of EC certificates (P-256)
    static std::vector<unsigned char> caName();
    static std::vector<unsigned char>
    nameDer(const std::vector<std::pair<std::string, std::string>>& entries);
    static std::vector<unsigned char> rsaModulus();
};

#endif
