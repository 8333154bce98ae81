#ifndef VELKA_MSFTRSAPRIVATEKEY_H
#define VELKA_MSFTRSAPRIVATEKEY_H

#include "MSFTLibrary/MSFTCardPrivateKey.h"
#include "Objects/CRSAPrivateKey.h"

// An RSA private key (1024 or 2048 bits) in a key slot of the minidriver
// card. The card runs the raw private-key operation: signing pads on the
// host (PKCS#1 v1.5 block type 1, or zeros in front for CKM_RSA_X_509),
// deciphering unpads on the host as the init's mechanism says. The key
// imports itself with the maker's PUT DATA pieces.
class MSFTRSAPrivateKey : public MSFTCardPrivateKey<MSFTRSAPrivateKey, CRSAPrivateKey>
{
public:
    explicit MSFTRSAPrivateKey(ICardModuleBase* module);
    ~MSFTRSAPrivateKey() override;

    AlgoId getIdentifier() override;
    // EFID 0x3000 + v; 0x3001 for v = 0.
    void initializeEFID(unsigned int efid) override;
    unsigned int getObjectDefaultSize() override;
    void getAttributeInfoField(CBuffer& info) override;

    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _signBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                            unsigned int* outputLength) override;

    unsigned int createKey() override;

private:
    unsigned int decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char* output,
                              unsigned int* outputLength, bool repeated);
    unsigned int signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                           unsigned int* outputLength, bool repeated);

    // Set by the sign init for CKM_RSA_X_509, cleared by every other init.
    bool m_rawSignature;
    // The decipher init's mechanism: it decides the unpadding.
    unsigned long m_decryptMechanism;
};

extern template class MSFTCardPrivateKey<MSFTRSAPrivateKey, CRSAPrivateKey>;

#endif
