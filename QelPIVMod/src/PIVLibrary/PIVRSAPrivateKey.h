#ifndef VELKA_PIV_PIVRSAPRIVATEKEY_H
#define VELKA_PIV_PIVRSAPRIVATEKEY_H

#include "Objects/CRSAPrivateKey.h"
#include "PIVLibrary/PIVCardPrivateKey.h"

// An RSA private key of a PIV card. The card computes: the block hooks pad
// on the host (PKCS#1 v1.5 block type 1, or the PSS encoding of the base)
// and let the module run GENERAL AUTHENTICATE. The key also imports itself
// onto the card, deletes itself and reads its public part back.
class PIVRSAPrivateKey : public PIVCardPrivateKey<PIVRSAPrivateKey, CRSAPrivateKey>
{
public:
    explicit PIVRSAPrivateKey(ICardModuleBase* module);
    ~PIVRSAPrivateKey() override;

    AlgoId getIdentifier() override;

    unsigned int removeObject() override;
    unsigned int getObjectDefaultSize() override;
    void getAttributeInfoField(CBuffer& info) override;
    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _signBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                            unsigned int* outputLength) override;

    virtual unsigned int readPublicKey();
    unsigned int createKey() override;

private:
    // After a card error the key re-selects the application and starts over
    // once; then the error stands.
    unsigned int signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                           unsigned int* outputLength, bool mayRetry);
    unsigned int decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char* output,
                              unsigned int* outputLength, bool mayRetry);
    void restartCard(bool reAuthenticate);

    short m_rawSignature;
    short m_rawDecryption;
};

extern template class PIVCardPrivateKey<PIVRSAPrivateKey, CRSAPrivateKey>;

#endif
