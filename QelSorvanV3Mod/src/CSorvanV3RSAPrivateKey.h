#ifndef VELKA_CSORVANV3RSAPRIVATEKEY_H
#define VELKA_CSORVANV3RSAPRIVATEKEY_H

#include "CSorvanV3PrivateKeyObject.h"
#include "Toolbox/CBuffer.h"

// An RSA private key of the Sorvan V3 key store (1024 to 2048 bits in steps
// of 256). The card signs PKCS#1 v1.5 itself (algorithm 17); PSS and X.509
// blocks the base class prepared go through the decipher commands as raw
// RSA (18); decipherment is PKCS#1 v1.5 (17), OAEP (19) or raw (18). The
// public part comes from the container's certificate or public key.
class CSorvanV3RSAPrivateKey
    : public CSorvanV3PrivateKeyObject<CSorvanV3RSAPrivateKey, CSorvanV3RSAPrivateKeyTraits>
{
public:
    explicit CSorvanV3RSAPrivateKey(ICardModuleBase* module);
    ~CSorvanV3RSAPrivateKey() override;

    unsigned int readObjectValue() override;
    void manageGetId(CBuffer& id) override;
    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _signBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                            unsigned int* outputLength) override;
    // GENERATE ASYMMETRIC KEY into the slot: the card's modulus and exponent.
    unsigned int generate() override;

    // The modulus and the five CRT components are there (CKR_TEMPLATE_INCOMPLETE).
    unsigned int importReady();
    unsigned int putPrivateComponents();
    // 08 to 0C for 1024 to 2048 bits, else 00.
    unsigned char getCryptoMechId();

private:
    // The algorithm of the last sign or decipher init.
    unsigned char m_algorithm;
};

extern template class CSorvanV3PrivateKeyObject<CSorvanV3RSAPrivateKey, CSorvanV3RSAPrivateKeyTraits>;

#endif
