#ifndef VELKA_CBLOCKMACKEY_H
#define VELKA_CBLOCKMACKEY_H

#include "Objects/CSecretKey.h"

// A block-cipher key whose signature is a MAC over its blocks. Verifying
// runs the signing steps and compares, so a key class gives its signInit,
// signUpdate and macFinal and gets the rest from here.
class CBlockMacKey : public CSecretKey
{
public:
    explicit CBlockMacKey(ICardModuleBase* module) : CSecretKey(module) {}

    unsigned int signFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                           unsigned int* signatureLength, short prepared) override;
    unsigned int signAbort() override;
    unsigned int verifyInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int verifyUpdate(unsigned char* data, unsigned int length) override;
    unsigned int verifyFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                             unsigned int signatureLength) override;
    unsigned int verifyAbort() override;

protected:
    // The MAC of the held data and the last part, padded the key's way.
    virtual unsigned int macFinal(unsigned char* data, unsigned int length, unsigned char* mac) = 0;
};

#endif
