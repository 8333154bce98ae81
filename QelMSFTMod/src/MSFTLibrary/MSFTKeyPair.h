#ifndef VELKA_MSFTKEYPAIR_H
#define VELKA_MSFTKEYPAIR_H

#include "PIVLibrary/PIVKeyPair.h"

// A key pair of a minidriver key container: the profile reads the keys, the
// pair nothing; a certificate given to the container is written through the
// profile, its CKA_ID made from the RSA modulus or the EC key's curve.
class MSFTKeyPair : public PIVKeyPair
{
public:
    explicit MSFTKeyPair(ICardModuleBase* module);
    MSFTKeyPair(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey);
    ~MSFTKeyPair() override;

protected:
    void publicValue(CPrivateKey* key, CBuffer& value) override;
};

#endif
