#ifndef VELKA_PIV_PIVKEYPAIR_H
#define VELKA_PIV_PIVKEYPAIR_H

#include "CardModule/CCardKeyPair.h"

// A PIV key pair: whether its private key needs a PIN at every use, and the
// certificate of its container written onto the card.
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
