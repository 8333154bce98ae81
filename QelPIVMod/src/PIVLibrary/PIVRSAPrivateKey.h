#ifndef VELKA_PIV_PIVRSAPRIVATEKEY_H
#define VELKA_PIV_PIVRSAPRIVATEKEY_H

#include "Objects/CRSAPrivateKey.h"
#include "PIVLibrary/PIVPrivateKey.h"

// An RSA private key of a PIV card. The card computes: the block hooks pad
// on the host (PKCS#1 v1.5 block type 1, or the PSS encoding of the base)
// and let the module run GENERAL AUTHENTICATE. The key also imports itself
// onto the card, deletes itself and reads its public part back.
class PIVRSAPrivateKey : public PIVPrivateKey, public CRSAPrivateKey
{
public:
    explicit PIVRSAPrivateKey(ICardModuleBase* module);
    ~PIVRSAPrivateKey() override;

    AlgoId getIdentifier() override;
    bool isSpecificAc() override;

    void setEFID(unsigned int efid) override;
    void initializeEFID(unsigned int efid) override;
    void copyObject(CCardObject* source) override;
    unsigned int getValueSize() override;
    unsigned int createObjectValue() override;
    unsigned int createFileAttrib() override;
    unsigned int readObject() override;
    unsigned int readFileAttrib() override;
    unsigned int removeObject() override;
    unsigned int updateAttrib() override;
    unsigned int updateValue() override;
    CCardObject* clone() override;
    unsigned int getObjectDefaultSize() override;
    void setObjectAttribut(const CBuffer& attributes) override;
    void getAttributeInfoField(CBuffer& info) override;
    unsigned int signInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _signBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                            unsigned int* outputLength) override;

    virtual void setAlgoIdentifier(AlgoId identifier);
    virtual unsigned int readPublicKey();
    virtual unsigned int createKey();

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
    unsigned int m_initStatus;
    AlgoId m_algorithmIdentifier;
};

#endif
