#ifndef VELKA_MSFTKEYCONTAINER_H
#define VELKA_MSFTKEYCONTAINER_H

#include "CardModule/CCardKeyContainer.h"

// The factories of the minidriver key objects and pairs.
struct MSFTKeyTraits
{
    static CKeyPair* newPair(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey);
    static CRSAPublicKey* newRSAPublicKey(ICardModuleBase* module);
    static CRSAPrivateKey* newRSAPrivateKey(ICardModuleBase* module);
    static CECCPublicKey* newECCPublicKey(ICardModuleBase* module);
    static CECCPrivateKey* newECCPrivateKey(ICardModuleBase* module);
};

// A key container of the minidriver card: at most an exchange and a
// signature pair over the module's key objects, and whether the container's
// certificate is stored compressed.
class MSFTKeyContainer : public CCardKeyContainer<MSFTKeyTraits>
{
public:
    explicit MSFTKeyContainer(ICardModuleBase* module);
    MSFTKeyContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize);
    ~MSFTKeyContainer() override;

    // The certificate container record (53 L, then 72 the name, 71 the
    // information byte whose bit 0 marks a compressed certificate).
    unsigned int setInfo(const CBuffer& record) override;
    bool isCertificateCompressed() const { return m_certificateCompressed; }

private:
    bool m_certificateCompressed;
};

#endif
