#ifndef VELKA_CIASECPRIVATEKEY_H
#define VELKA_CIASECPRIVATEKEY_H

#include "IASLibrary/CIASPrivateKeyObject.h"
#include "Toolbox/CBuffer.h"

// The private half of an EC key pair of an IAS-ECC card: an SDO of class
// 92 holding the curve and the scalar. The card signs with ECDSA (PSO
// COMPUTE DIGITAL SIGNATURE or INTERNAL AUTHENTICATE) and agrees ECDH
// secrets (PSO DECIPHER); it deciphers nothing else.
class CIASECPrivateKey : public CIASPrivateKeyObject<CIASECPrivateKey, CIASECPrivateKeyTraits>
{
public:
    explicit CIASECPrivateKey(ICardModuleBase* module);
    ~CIASECPrivateKey() override;

    unsigned int createObjectValue() override;
    unsigned int readObjectValue() override;
    // ECDH on the card with the other party's public data; the result buffer
    // has room for 1024 bytes.
    unsigned int deriveKey(unsigned int mechanism, unsigned int publicDataLength, unsigned char* publicData,
                           unsigned int* outLength, unsigned char* out) override;
    void manageGetId(CBuffer& id) override;
    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                            unsigned int* outputLength) override;
    virtual unsigned int computeHashForQualifiedSignature(unsigned char* data, unsigned int length);
    virtual bool isForQualifiedSignature();

    unsigned int createSDO();
};

extern template class CIASKeyObject<CIASECPrivateKey, CIASECPrivateKeyTraits>;
extern template class CIASPrivateKeyObject<CIASECPrivateKey, CIASECPrivateKeyTraits>;

#endif
