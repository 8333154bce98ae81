#ifndef VELKA_PIV_PIVKEYCONTAINER_H
#define VELKA_PIV_PIVKEYCONTAINER_H

#include "CardModule/CCardKeyContainer.h"

// The factories of the PIV key objects and pairs.
struct PIVKeyTraits
{
    static CKeyPair* newPair(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey);
    static CRSAPublicKey* newRSAPublicKey(ICardModuleBase* module);
    static CRSAPrivateKey* newRSAPrivateKey(ICardModuleBase* module);
    static CECCPublicKey* newECCPublicKey(ICardModuleBase* module);
    static CECCPrivateKey* newECCPrivateKey(ICardModuleBase* module);
};

// A PIV key container: it makes PIV key objects when the model asks for new
// keys and keeps the signature and exchange pairs as PIV key pairs.
class PIVKeyContainer : public CCardKeyContainer<PIVKeyTraits>
{
public:
    explicit PIVKeyContainer(ICardModuleBase* module);
    PIVKeyContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize);
    ~PIVKeyContainer() override;

    // A key-history record: tag 72 names the container.
    unsigned int setInfo(const CBuffer& record) override;
};

#endif
