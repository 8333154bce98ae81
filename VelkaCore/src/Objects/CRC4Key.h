#ifndef VELKA_CRC4KEY_H
#define VELKA_CRC4KEY_H

#include "Objects/CSecretKey.h"

// RC4 key: a stream cipher, so the staged stages pass everything through at
// once, without blocks or padding. It keeps the SSL 3.0 MAC of the base.
class CRC4Key : public CSecretKey
{
public:
    explicit CRC4Key(ICardModuleBase* module);
    ~CRC4Key() override;

    unsigned int generateKey() override;
    using CSecretKey::generateKey;
    CCardObject* clone() override;
    unsigned int checkCryptMechanism(_MECHANISM_PARAM& mechanism) override;
    unsigned int checkAuthMechanism(_MECHANISM_PARAM& mechanism) override;
    unsigned int getEffectiveKeyLength() override;
    void setDefaultSalt(short salt) override;
    unsigned int getBlockLength() override;
    unsigned int encryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                               unsigned int* outLength) override;
    unsigned int encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                              unsigned int* outLength) override;
    unsigned int decryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                               unsigned int* outLength) override;
    unsigned int decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                              unsigned int* outLength) override;
    unsigned int initializeMechanism() override;
    unsigned int getKPBlockLength() override;
    unsigned int _encryptBlockInit(const _MECHANISM_PARAM& mechanism) override;

private:
    // Runs the held bytes and the input through the stream.
    unsigned int streamUpdate(bool encrypt, unsigned char* data, unsigned int length, unsigned char* out,
                              unsigned int* outLength);
    unsigned int streamFinal(bool encrypt, unsigned char* data, unsigned int length, unsigned char* out,
                             unsigned int* outLength);
};

#endif
