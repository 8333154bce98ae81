#ifndef VELKA_CSORVANV3ECPRIVATEKEY_H
#define VELKA_CSORVANV3ECPRIVATEKEY_H

#include "CSorvanV3PrivateKeyObject.h"
#include "Toolbox/CBuffer.h"

// An EC private key of the Sorvan V3 key store (256 and 384 bits). The
// card signs with ECDSA (algorithm 22) and answers DER, which becomes the
// PKCS#11 form r || s; it agrees ECDH secrets (21) and deciphers nothing.
class CSorvanV3ECPrivateKey
    : public CSorvanV3PrivateKeyObject<CSorvanV3ECPrivateKey, CSorvanV3ECPrivateKeyTraits>
{
public:
    explicit CSorvanV3ECPrivateKey(ICardModuleBase* module);
    ~CSorvanV3ECPrivateKey() override;

    unsigned int readObjectValue() override;
    // ECDH on the card: the shared secret into out, at most *outLength bytes.
    unsigned int deriveKey(unsigned int mechanism, unsigned int publicDataLength, unsigned char* publicData,
                           unsigned int* outLength, unsigned char* out) override;
    void manageGetId(CBuffer& id) override;
    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _signBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                            unsigned int* outputLength) override;
    // GENERATE ASYMMETRIC KEY into the slot: the card's point as CKA_EC_POINT.
    unsigned int generate() override;

    // CKA_VALUE and a point are there (SCARD_E_INVALID_PARAMETER).
    unsigned int importReady();
    unsigned int putPrivateComponents();
    // 0D for 256 bits, 0E for 384, else 00.
    unsigned char getCryptoMechId();

    // A DER SEQUENCE of the INTEGERs r and s as r || s, each length bytes;
    // false, output untouched, for anything else or an INTEGER longer than
    // length.
    static bool convertSignatureToPKCS11format(const unsigned char* signature, unsigned int signatureLength,
                                               unsigned int length, CBuffer& output);
};

extern template class CSorvanV3PrivateKeyObject<CSorvanV3ECPrivateKey, CSorvanV3ECPrivateKeyTraits>;

#endif
