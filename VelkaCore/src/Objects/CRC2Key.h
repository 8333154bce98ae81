#ifndef VELKA_CRC2KEY_H
#define VELKA_CRC2KEY_H

#include "Objects/CSecretKey.h"

// RC2 key with its effective key length: staged ECB, CBC and CBC-PAD
// encryption and decryption, and the CBC-MAC over PKCS#5-padded data.
class CRC2Key : public CSecretKey
{
public:
    explicit CRC2Key(ICardModuleBase* module);
    ~CRC2Key() override;

    unsigned int generateKey() override;
    using CSecretKey::generateKey;
    CCardObject* clone() override;
    unsigned int checkCryptMechanism(_MECHANISM_PARAM& mechanism) override;
    unsigned int checkAuthMechanism(_MECHANISM_PARAM& mechanism) override;
    unsigned int getEffectiveKeyLength() override;
    void setDefaultSalt(short salt) override;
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
    unsigned int _encryptBlockInit(const _MECHANISM_PARAM& mechanism) override;

    virtual unsigned int _macBlockInit(const _MECHANISM_PARAM& mechanism);
    // CBC over the whole blocks of the input, the chain going on from the
    // previous call; out (when given) receives the last cipher block.
    virtual unsigned int _macBlock(const unsigned char* input, unsigned int length, unsigned char* out);

    // Effective key lengths the cipher is defined for.
    static constexpr unsigned int kMinEffectiveBits = 1;
    static constexpr unsigned int kMaxEffectiveBits = 1024;

private:
    // A keyed "RC2" cipher of the given effective length, or null.
    Algos::SecretKey* makeCipher(unsigned int effectiveBits);
    unsigned int macFinal(unsigned char* data, unsigned int length, unsigned char* mac);

    // Effective key length and 8, as the MAC check leaves them.
    unsigned int m_macParameter[2];
};

#endif
