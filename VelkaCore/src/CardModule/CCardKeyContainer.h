#ifndef VELKA_CCARDKEYCONTAINER_H
#define VELKA_CCARDKEYCONTAINER_H

#include "LogicalCardView/CKeyContainer.h"
#include "Objects/CKeyPair.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"

// A key container that makes its module's key objects and key pairs. Traits
// names the module's factories, each taking the card module:
//   static CKeyPair* newPair(ICardModuleBase*, CPrivateKey*, CPublicKey*);
//   static CRSAPublicKey* newRSAPublicKey(ICardModuleBase*);   and
//   newRSAPrivateKey, newECCPublicKey, newECCPrivateKey alike.
// New pairs go to the slot their key specification chooses; only RSA pairs
// (specifications 1 and 2) are made without given keys.
template <class Traits> class CCardKeyContainer : public CKeyContainer
{
public:
    explicit CCardKeyContainer(ICardModuleBase* module) : CKeyContainer(module) {}
    CCardKeyContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize)
        : CKeyContainer(module, index, keySize)
    {
    }

    CKeyPair* createKeyPair(unsigned int keySpec, unsigned int size) override
    {
        m_keySize = size;
        if (keySpec != SPEC_EXCHANGE && keySpec != SPEC_SIGNATURE)
            return nullptr;
        CPrivateKey* privateKey = createRSAPrivateKey();
        CPublicKey* publicKey = createRSAPublicKey();
        return newPair(keySpec, size, publicKey, privateKey);
    }
    CKeyPair* createKeyPair(unsigned int keySpec, unsigned int size, CPublicKey* publicKey,
                            CPrivateKey* privateKey) override
    {
        m_keySize = size;
        return newPair(keySpec, size, publicKey, privateKey);
    }
    CRSAPublicKey* createRSAPublicKey() override { return Traits::newRSAPublicKey(m_cardModule); }
    CRSAPrivateKey* createRSAPrivateKey() override { return Traits::newRSAPrivateKey(m_cardModule); }
    CECCPublicKey* createECCPublicKey() override { return Traits::newECCPublicKey(m_cardModule); }
    CECCPrivateKey* createECCPrivateKey() override { return Traits::newECCPrivateKey(m_cardModule); }

    // The container's record, as the module stores it beside its certificate.
    virtual unsigned int setInfo(const CBuffer& record) = 0;
    // Pairs that exist take their keys; a missing pair is made when one of
    // its keys is given (a missing public key is made with the private key's
    // size).
    virtual void assignKeys(CRSAPublicKey* signaturePublic, CRSAPrivateKey* signaturePrivate,
                            CRSAPublicKey* exchangePublic, CRSAPrivateKey* exchangePrivate)
    {
        const bool hadSignature = m_signatureKey != nullptr;
        if (hadSignature)
            assignSide(m_signatureKey, SPEC_SIGNATURE, signaturePublic, signaturePrivate);
        assignSide(m_exchangeKey, SPEC_EXCHANGE, exchangePublic, exchangePrivate);
        if (!hadSignature)
            assignSide(m_signatureKey, SPEC_SIGNATURE, signaturePublic, signaturePrivate);
    }

protected:
    static constexpr unsigned int SPEC_EXCHANGE = 1;
    static constexpr unsigned int SPEC_SIGNATURE = 2;

private:
    CKeyPair* newPair(unsigned int keySpec, unsigned int size, CPublicKey* publicKey, CPrivateKey* privateKey)
    {
        CKeyPair* pair = Traits::newPair(m_cardModule, privateKey, publicKey);
        placePair(keySpec, pair);
        pair->setKeyType(keySpec);
        pair->setSize(size);
        return pair;
    }
    void assignSide(CKeyPair*& slot, unsigned int keySpec, CRSAPublicKey* publicKey,
                    CRSAPrivateKey* privateKey)
    {
        if (slot != nullptr)
        {
            slot->assignKey(publicKey, privateKey, 1);
            return;
        }
        if (publicKey == nullptr && privateKey == nullptr)
            return;
        if (publicKey == nullptr)
        {
            publicKey = createRSAPublicKey();
            publicKey->setSize(privateKey->getSize());
        }
        CKeyPair* pair = Traits::newPair(m_cardModule, privateKey, publicKey);
        pair->setAlgID(pair->computeAlgId(keySpec));
        pair->setKeyType(keySpec);
        pair->setSize(publicKey->getSize());
        slot = pair;
    }
};

#endif
