#ifndef VELKA_PIV_PIVAESKEY_H
#define VELKA_PIV_PIVAESKEY_H

#include "Objects/CAESKey.h"
#include "PIVLibrary/PIVAlgorithm.h"

// The AES card management key of a PIV card (reference 9B). It offers no
// operation to applications; a new value is written with the key-import
// PUT DATA.
class PIVAESKey : public CAESKey
{
public:
    explicit PIVAESKey(ICardModuleBase* module);
    ~PIVAESKey() override;

    unsigned int getValueSize() override;
    unsigned int createObjectValue() override;
    unsigned int createFileAttrib() override;
    unsigned int readObjectValue() override;
    unsigned int readFileAttrib() override;
    unsigned int removeObject() override;
    unsigned int updateAttrib() override;
    unsigned int updateValue() override;
    CCardObject* clone() override;
    unsigned int getObjectDefaultSize() override;
    void setObjectAttribut(const CBuffer& attributes) override;
    unsigned int encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                              unsigned int* outLength) override;
    unsigned int decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                              unsigned int* outLength) override;
    void getAttributeInfoField(CBuffer& info) override;
    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _decryptBlockFinal() override;
    unsigned int _encryptBlock(const unsigned char* input, unsigned char* output,
                               unsigned int length) override;
    unsigned int _encryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _encryptBlockFinal() override;
    unsigned int _macBlockFinal() override;
    unsigned int _macBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _macBlock(const unsigned char* input, unsigned int length, unsigned char* out) override;

    // The PIV algorithm identifier, and the key size it implies. (Not
    // setKeyType: CKA_KEY_TYPE reaches that one.)
    virtual void setAlgoIdentifier(AlgoId identifier);
    AlgoId getAlgoIdentifier() const { return m_algorithmIdentifier; }

private:
    AlgoId m_algorithmIdentifier;
};

#endif
