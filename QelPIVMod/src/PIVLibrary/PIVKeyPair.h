#ifndef VELKA_PIV_PIVKEYPAIR_H
#define VELKA_PIV_PIVKEYPAIR_H

#include "Objects/CKeyPair.h"

// A PIV key pair: whether its private key needs a PIN at every use, and the
// certificate of its container written onto the card.
class PIVKeyPair : public CKeyPair
{
public:
    explicit PIVKeyPair(ICardModuleBase* module);
    PIVKeyPair(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey);
    ~PIVKeyPair() override;

    // Nothing is read from the card.
    unsigned int readObject() override;
    unsigned int setCertificate(const unsigned char* certificate, CKeyContainer* container) override;
    bool isSpecificAc() override;
};

#endif
