#ifndef VELKA_PIV_PIVKEYCONTAINER_H
#define VELKA_PIV_PIVKEYCONTAINER_H

#include "LogicalCardView/CKeyContainer.h"

// A PIV key container: it makes PIV key objects when the model asks for new
// keys and keeps the signature and exchange pairs as PIV key pairs.
class PIVKeyContainer : public CKeyContainer
{
public:
    explicit PIVKeyContainer(ICardModuleBase* module);
    PIVKeyContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize);
    ~PIVKeyContainer() override;

    // RSA only: specification 1 the exchange pair, 2 the signature pair.
    CKeyPair* createKeyPair(unsigned int keySpec, unsigned int size) override;
    CKeyPair* createKeyPair(unsigned int keySpec, unsigned int size, CPublicKey* publicKey,
                            CPrivateKey* privateKey) override;
    CRSAPublicKey* createRSAPublicKey() override;
    CRSAPrivateKey* createRSAPrivateKey() override;
    CECCPublicKey* createECCPublicKey() override;
    CECCPrivateKey* createECCPrivateKey() override;

    // A key-history record: tag 72 names the container.
    virtual unsigned int setInfo(const CBuffer& record);
    virtual void assignKeys(CRSAPublicKey* signaturePublic, CRSAPrivateKey* signaturePrivate,
                            CRSAPublicKey* exchangePublic, CRSAPrivateKey* exchangePrivate);

private:
    CKeyPair* newPair(unsigned int keySpec, unsigned int size, CPublicKey* publicKey,
                      CPrivateKey* privateKey);
    void assignSide(CKeyPair*& slot, unsigned int keySpec, CRSAPublicKey* publicKey,
                    CRSAPrivateKey* privateKey);
};

#endif
