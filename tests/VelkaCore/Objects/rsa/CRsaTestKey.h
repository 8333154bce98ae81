#ifndef VELKA_TEST_CRSATESTKEY_H
#define VELKA_TEST_CRSATESTKEY_H

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "TestHex.h"

using velkatest::Bytes;

// One 2048-bit RSA key made with libcrypto for the whole test program, and
// the checks and operations done on the libcrypto side.
class CRsaTestKey
{
public:
    static EVP_PKEY* key();
    // Big-endian component by OpenSSL parameter name ("n", "e", "d", "rsa-factor1", ...).
    static Bytes component(const char* name);
    // Fills a key object through its PKCS#11 attributes and initialises it.
    static unsigned int load(CRSAPrivateKey& key);
    static unsigned int load(CRSAPublicKey& key);
    static Bytes pkcs8();

    // libcrypto operations; md names like "SHA256", empty for none.
    static bool verify(const Bytes& data, const Bytes& signature, const std::string& md);
    static bool verifyPss(const Bytes& hash, const Bytes& signature, const std::string& md,
                          const std::string& mgf, int saltLength);
    // Raw public operation with the given padding (RSA_PKCS1_PADDING or RSA_NO_PADDING).
    static Bytes recover(const Bytes& signature, int padding);
    static Bytes sign(const Bytes& data, const std::string& md);
    static Bytes signPss(const Bytes& hash, const std::string& md, int saltLength);
    static Bytes signRaw(const Bytes& block, int padding);
    static Bytes encrypt(const Bytes& data, int padding, const std::string& oaepMd = "",
                         const Bytes& label = Bytes());
    static Bytes decrypt(const Bytes& data, int padding, const std::string& oaepMd = "",
                         const Bytes& label = Bytes());
    static Bytes digest(const std::string& md, const Bytes& data);
};

Bytes operator+(const Bytes& a, const Bytes& b);
Bytes textBytes(const std::string& s);

#endif
