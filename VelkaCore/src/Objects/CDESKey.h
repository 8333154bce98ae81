#ifndef VELKA_CDESKEY_H
#define VELKA_CDESKEY_H

#include "Objects/CSecretKey.h"

// Single, double-length and triple-length DES key. The key type follows the
// size (64 CKK_DES, 128 CKK_DES2, 192 CKK_DES3); staged ECB, CBC and CBC-PAD
// encryption and decryption, and the CBC-MAC (computed in one go at the
// final stage, zero-padded).
class CDESKey : public CSecretKey
{
public:
    explicit CDESKey(ICardModuleBase* module);
    ~CDESKey() override;

    void setSize(unsigned int size) override;
    unsigned int getSize() override;
    unsigned int readObject() override;
    unsigned int generateKey() override;
    using CSecretKey::generateKey;
    CCardObject* clone() override;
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
    unsigned int getLength() override;
    unsigned int _encryptBlockInit(const _MECHANISM_PARAM& mechanism) override;

    virtual unsigned int _macBlockInit(const _MECHANISM_PARAM& mechanism);
    // CBC-MAC from a zero start over the whole blocks of the input; out
    // (when given) receives the last cipher block.
    virtual unsigned int _macBlock(const unsigned char* input, unsigned int length, unsigned char* out);

    // Odd parity in the least significant bit.
    static void setParity(unsigned char& byte);
    // One of the weak, semi-weak or possibly weak keys (8 bytes, odd parity).
    static bool isDESKeyWeak(unsigned char* key);

    // Fresh draws tried before generation gives up on weak keys.
    static constexpr int kMaxWeakKeyDraws = 64;

private:
    // CKK_DES3 becomes CKK_DES or CKK_DES2 when the size says so (refused once initialised).
    void adjustKeyType();
    // A keyed "DES" cipher of getLength() bits, or null.
    Algos::SecretKey* makeCipher();
    unsigned int macFinal(unsigned char* data, unsigned int length, unsigned char* mac);
};

#endif
