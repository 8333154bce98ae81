#ifndef VELKA_CP15KEYCONTAINER_H
#define VELKA_CP15KEYCONTAINER_H

#include "LogicalCardView/CKeyContainer.h"

// Generated record types of the container-key-ids record.
struct CSPKeyContainerIdsExtended;
struct CSPKeyContainerIds;

// Key container of PKCS#15 cards. Besides the pairs and certificates it
// keeps the CKA_ID and key specification of each slot and stores them on
// the card as the DER container-key-ids record (the value of a data object
// of application "CSP"); it tells which slot an identifier belongs to,
// completes the public halves from certificates or public keys, and names
// nameless containers from their key ids.
//
// Its own id bookkeeping takes specifications 1, 6, 7 and 8 for the
// exchange slot and 2 to 5 for the signature slot, and ignores the rest.
class CP15KeyContainer : public CKeyContainer
{
public:
    explicit CP15KeyContainer(ICardModuleBase* module);
    CP15KeyContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize);
    ~CP15KeyContainer() override;

    // Both set the index and the list index.
    void setContainerListIndex(unsigned int index) override;
    void setIndex(unsigned int index) override;
    void assignSignatureCertificate(CCertificate* certificate) override;
    void assignExchangeCertificate(CCertificate* certificate) override;
    // The signature pair first; its failure is returned at once and the
    // exchange pair left on the card.
    unsigned int removeObject() override;
    CKeyContainer* clone() override;
    // The key ids (not the specifications), then the base copy.
    void copyObject(CKeyContainer* source) override;

    virtual unsigned int parseContainerKeyIds(CSPKeyContainerIdsExtended* record);
    virtual unsigned int parseOldContainerKeyIds(CSPKeyContainerIds* record);
    // Creates the slot's pair when missing; a key also sets the slot's
    // specification.
    virtual void assignExchangePrivateKey(CPrivateKey* key);
    virtual void assignExchangePublicKey(CPublicKey* key);

    void assignSignaturePrivateKey(CPrivateKey* key);
    void assignSignaturePublicKey(CPublicKey* key);

    // Fills ids, specifications, index and flags from a record in the
    // extended or the old form; anything else leaves the container alone
    // and answers 13.
    unsigned int setValue(const CBuffer& record);
    // The extended record; empty without pairs or when encoding fails.
    void getValue(CBuffer& record);
    // Appends the entry to the record being built; nothing for an empty id.
    void buildP15KeyContainerId(CSPKeyContainerIdsExtended* record, CBuffer& keyId, unsigned int keySpec);
    void setID(unsigned int keySpec, const CBuffer& keyId);
    bool isEmpty() const;
    // The specification of the slot the identifier belongs to, 0 for none.
    unsigned int isMachingWithOneOfKeyIds(CBuffer& id);

    unsigned int updateKeyValues();
    unsigned int updateKeyPair(CKeyPair* pair, CCertificate* certificate);
    unsigned int updateKeyPairFromCertificate(CKeyPair* pair, CCertificate* certificate);
    unsigned int updateKeyPairFromPublicKey(CKeyPair* pair);
    // Named from the SHA-1 of the first key id, or with a random GUID.
    void setUniqueContainerName();

    const CBuffer& getSignatureKeyId() const { return m_signatureKeyId; }
    const CBuffer& getExchangeKeyId() const { return m_exchangeKeyId; }
    unsigned int getSignatureKeySpec() const { return m_signatureKeySpec; }
    unsigned int getExchangeKeySpec() const { return m_exchangeKeySpec; }

protected:
    CBuffer m_signatureKeyId;
    unsigned int m_signatureKeySpec;
    CBuffer m_exchangeKeyId;
    unsigned int m_exchangeKeySpec;

private:
    // Takes one decoded entry list over; returns 0.
    unsigned int takeEntries(CSPKeyContainerIds* list);
    // A public key made for the pair goes into the slot the pair's
    // specification chooses.
    void attachPublicKey(CKeyPair* pair, CPublicKey* key);
};

#endif
