#ifndef VELKA_CSORVANRSAPRIVATEKEY_H
#define VELKA_CSORVANRSAPRIVATEKEY_H

#include "Objects/CRSAPrivateKey.h"

// An RSA private key in a key EF of the private object DF (9002), with its
// attribute EF beside it. The card signs and deciphers; an imported key is
// written component by component.
class CSorvanRSAPrivateKey : public CRSAPrivateKey
{
public:
    static constexpr unsigned int VALUE_EFID = 0x3000;
    static constexpr unsigned int ATTRIBUTE_EFID = 0x3100;
    // The card model whose 2048-bit PKCS#1 signature is computed twice.
    static const char* const DOUBLE_SIGNATURE_MODEL;

    explicit CSorvanRSAPrivateKey(ICardModuleBase* module);
    ~CSorvanRSAPrivateKey() override;

    void setEFID(unsigned int efid) override;
    void initializeEFID(unsigned int index) override;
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
    void getAttributeInfoField(CBuffer& record) override;
    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _signBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                            unsigned int* outputLength) override;
    virtual unsigned int changeDF();

private:
    unsigned int keyBits();
    // Runs one card operation in the key DF, moved there and back by the
    // profile, with one silent re-verification of the PIN on 0x8010006A.
    template <typename Operation> unsigned int inKeyDF(Operation operation);
    unsigned int signOnce(unsigned char* input, unsigned int inputLength, unsigned char* output,
                          unsigned int* outputLength);

    unsigned char m_signAlgorithm;
    unsigned char m_decipherAlgorithm;
    bool m_rawSignature;
};

#endif
