#ifndef VELKA_CIASRSAPRIVATEKEY_H
#define VELKA_CIASRSAPRIVATEKEY_H

#include "IASLibrary/CIASPrivateKeyObject.h"
#include "Toolbox/CBuffer.h"

class CIASCardModule;
class CIASPersonalisationDesc;

// The private half of an RSA key pair of an IAS-ECC card: a security data
// object (SDO) of class 90 whose reference is the low five bits of the
// EFID. The card signs (PSO COMPUTE DIGITAL SIGNATURE for keys a qualified
// signature rule guards, INTERNAL AUTHENTICATE otherwise) and deciphers;
// the host adds no padding of its own. The private SDO is never read: the
// modulus comes from the key's certificate or public half.
class CIASRSAPrivateKey : public CIASPrivateKeyObject<CIASRSAPrivateKey, CIASRSAPrivateKeyTraits>
{
public:
    explicit CIASRSAPrivateKey(ICardModuleBase* module);
    ~CIASRSAPrivateKey() override;

    unsigned int createObjectValue() override;
    unsigned int readObjectValue() override;
    void manageGetId(CBuffer& id) override;
    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                            unsigned int* outputLength) override;
    bool isForQualifiedSignature() override;
    unsigned int computeHashForQualifiedSignature(unsigned char* data, unsigned int length) override;

    // Control parameters and usage of the SDO (key generation and import).
    unsigned int createSDO();

private:
    unsigned int signQualified(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength);
    unsigned int signForAuthentication(unsigned char* input, unsigned int inputLength, unsigned char** output,
                                       unsigned int* outputLength);
};

extern template class CIASKeyObject<CIASRSAPrivateKey, CIASRSAPrivateKeyTraits>;
extern template class CIASPrivateKeyObject<CIASRSAPrivateKey, CIASRSAPrivateKeyTraits>;

#endif
