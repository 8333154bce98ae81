#ifndef VELKA_CAESKEY_H
#define VELKA_CAESKEY_H

#include "Objects/CSecretKey.h"

// AES key of 128, 192 or 256 bits: staged ECB, CBC and CBC-PAD encryption
// and decryption, and the CBC-MAC over PKCS#5-padded data.
class CAESKey : public CSecretKey
{
public:
    explicit CAESKey(ICardModuleBase* module);
    ~CAESKey() override;

    unsigned int generateKey() override;
    using CSecretKey::generateKey;
    CCardObject* clone() override;
    unsigned int initialize(CTemplate& values) override;
    unsigned int checkCryptMechanism(_MECHANISM_PARAM& mechanism) override;
    unsigned int checkAuthMechanism(_MECHANISM_PARAM& mechanism) override;
    unsigned int getBlockLength() override;
    unsigned int signInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int signUpdate(unsigned char* data, unsigned int length) override;
    unsigned int signFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                           unsigned int* signatureLength, short prepared) override;
    unsigned int signAbort() override;
    unsigned int encryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                               unsigned int* outLength) override;
    unsigned int encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                              unsigned int* outLength) override;
    unsigned int decryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                               unsigned int* outLength) override;
    unsigned int decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                              unsigned int* outLength) override;
    unsigned int verifyInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int verifyUpdate(unsigned char* data, unsigned int length) override;
    unsigned int verifyFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                             unsigned int signatureLength) override;
    unsigned int verifyAbort() override;
    unsigned int initializeMechanism() override;
    unsigned int computeAlgId(unsigned int value) override;
    unsigned int _encryptBlockInit(const _MECHANISM_PARAM& mechanism) override;

    // Block size in bytes.
    virtual unsigned int getBlockSize();
    virtual unsigned int _macBlockInit(const _MECHANISM_PARAM& mechanism);
    // CBC over the whole blocks of the input, the chain going on from the
    // previous call; out (when given) receives the last cipher block.
    virtual unsigned int _macBlock(const unsigned char* input, unsigned int length, unsigned char* out);

    static constexpr unsigned int kAttributeValueInvalid = 19;

private:
    void adjustKeyType();
    // A keyed "aes" cipher of the key's size, or null.
    Algos::SecretKey* makeCipher();
    unsigned int macFinal(unsigned char* data, unsigned int length, unsigned char* mac);
};

#endif
