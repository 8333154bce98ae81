#ifndef VELKA_TEST_CTESTRSAKEY_H
#define VELKA_TEST_CTESTRSAKEY_H

#include "Objects/CRSAPrivateKey.h"

class CTestCardModule;

// The RSA private key of the test card: the key class prepares each block
// (hash, DigestInfo), this class pads it to the modulus and has the card
// compute the raw private-key operation; deciphered blocks are unpadded here.
// A PKCS #1 input over the block less 11 bytes gives CKR_DATA_LEN_RANGE, a
// deciphered block of another form CKR_ENCRYPTED_DATA_INVALID.
class CTestRsaKey : public CRSAPrivateKey
{
public:
    explicit CTestRsaKey(CTestCardModule* module);
    ~CTestRsaKey() override;

    CCardObject* clone() override;
    unsigned int _signBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                            unsigned int* outputLength) override;
    unsigned int _signBlockFinal() override;
    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _decryptBlockFinal() override;

private:
    CTestCardModule* m_module;
};

#endif
