#ifndef VELKA_MSFTKEYPAIR_H
#define VELKA_MSFTKEYPAIR_H

#include "CardModule/CCardKeyPair.h"

// A key pair of a minidriver key container: the profile reads the keys, the
// pair nothing; a certificate given to the container is written through the
// profile.
class MSFTKeyPair : public CCardKeyPair
{
public:
    explicit MSFTKeyPair(ICardModuleBase* module);
    MSFTKeyPair(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey);
    ~MSFTKeyPair() override;

    // The private key's answer.
    bool isSpecificAc() override;

protected:
    void nameCertificate(CCertificate* certificate, const CString& name) override;
    // The RSA modulus, or the encoded curve of an EC key.
    void publicValue(CPrivateKey* key, CBuffer& value) override;
};

#endif
