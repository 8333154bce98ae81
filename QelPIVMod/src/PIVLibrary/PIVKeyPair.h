#ifndef VELKA_PIV_PIVKEYPAIR_H
#define VELKA_PIV_PIVKEYPAIR_H

#include "CardModule/CCardKeyPair.h"

// A key pair of a PIV-based card: whether its private key needs a PIN at
// every use, and the certificate of its container, which keeps the
// container's name, written onto the card.
class PIVKeyPair : public CCardKeyPair
{
public:
    explicit PIVKeyPair(ICardModuleBase* module);
    PIVKeyPair(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey);
    ~PIVKeyPair() override;

    bool isSpecificAc() override;

protected:
    void nameCertificate(CCertificate* certificate, const CString& name) override;
};

#endif
