#ifndef VELKA_CKEYCONTAINER_H
#define VELKA_CKEYCONTAINER_H

#include <functional>

#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"

class ICardModuleBase;
class CCryptoObject;
class CCertificate;
class CKeyPair;
class CPublicKey;
class CPrivateKey;
class CRSAPublicKey;
class CRSAPrivateKey;
class CECCPublicKey;
class CECCPrivateKey;

// A key container: at most one signature and one exchange key pair, each
// with its certificate, under a name, an index and flags (1 valid, 2
// default). Key specifications 1, 6, 7 and 8 use the exchange slot, every
// other value the signature slot.
//
// The container owns its two key-pair records but neither their keys nor
// its certificates: those belong to the logical card view once they are in
// its object map. Card modules derive their containers from this class and
// rely on the order of the virtual operations; append only.
class CKeyContainer
{
public:
    CKeyContainer();
    explicit CKeyContainer(ICardModuleBase* module);
    CKeyContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize);
    virtual ~CKeyContainer();

    virtual void setContainerListIndex(unsigned int index);
    virtual void setIndex(unsigned int index);
    virtual void assignSignatureCertificate(CCertificate* certificate);
    virtual void assignExchangeCertificate(CCertificate* certificate);
    // A new pair holding only the private key goes into the slot.
    virtual void assignExchangeRSAPrivateKey(CRSAPrivateKey* key);
    // The pair of the slot, when there is one, takes the public key.
    virtual void assignExchangeRSAPublicKey(CRSAPublicKey* key);
    virtual void assignSignatureRSAPrivateKey(CRSAPrivateKey* key);
    virtual void assignSignatureRSAPublicKey(CRSAPublicKey* key);
    // Builds a new pair through the key factory hooks: RSA for
    // specifications 1 and 2, elliptic curve otherwise. Flags become 1.
    virtual CKeyPair* createKeyPair(unsigned int keySpec, unsigned int size);
    virtual CKeyPair* createKeyPair(unsigned int keySpec, unsigned int size, CPublicKey* publicKey,
                                    CPrivateKey* privateKey);
    // Deletes the pair record (not its keys); flags become 0.
    virtual void deleteKeyPair(unsigned int keySpec);
    // Removes the keys from the card through both pairs; the first failure
    // is reported.
    virtual unsigned int removeObject();
    // Reads pairs and certificates inside one reader transaction.
    virtual unsigned int readObject();
    // 1 when the object is, or now is, part of the container.
    virtual short addInContainer(CBuffer& id, CCryptoObject* object, short attachCertificate);
    virtual short checkInContainer(CBuffer& id, CCryptoObject* object, short unused);
    virtual CKeyContainer* clone();
    // Forgets pairs and certificates without deleting anything.
    virtual void clear();
    virtual void copyObject(CKeyContainer* source);
    virtual CRSAPublicKey* createRSAPublicKey();
    virtual CRSAPrivateKey* createRSAPrivateKey();
    virtual CECCPublicKey* createECCPublicKey();
    virtual CECCPrivateKey* createECCPrivateKey();

    CString getName() const { return m_name; }
    void setName(const CString& name) { m_name = name; }
    void setName(const char* name) { m_name = name; }
    unsigned int getIndex() const { return m_index; }
    unsigned int getContainerListIndex() const { return m_containerListIndex; }
    unsigned int getKeySize() const { return m_keySize; }
    unsigned int getFlags() const { return m_flags; }
    void setFlags(unsigned int flags) { m_flags = flags; }
    CKeyPair* getSignatureKey() const { return m_signatureKey; }
    CKeyPair* getExchangeKey() const { return m_exchangeKey; }
    CCertificate* getSignatureCertificate() const { return m_signatureCertificate; }
    CCertificate* getExchangeCertificate() const { return m_exchangeCertificate; }
    ICardModuleBase* getCardModule() const { return m_cardModule; }

    // 1 the exchange pair, 2 the signature pair, anything else null.
    CKeyPair* getKey(unsigned int keySpec) const;
    CPublicKey* getPublicKey(unsigned int keySpec) const;
    CPrivateKey* getPrivateKey(unsigned int keySpec) const;
    // The exchange pair's key when there is that pair, else the signature pair's.
    CPublicKey* getPublicKey() const;
    CPrivateKey* getPrivateKey() const;
    // The keys a key generation fills: those of the pair given, else the
    // container's own.
    void generationKeys(CKeyPair* keyPair, CPublicKey*& publicKey, CPrivateKey*& privateKey) const;
    CPublicKey* getExchangePublicKey() const;
    CPrivateKey* getExchangePrivateKey() const;
    CPublicKey* getSignaturePublicKey() const;
    CPrivateKey* getSignaturePrivateKey() const;
    void initializeEFID(unsigned int efid);

    void setRsaSignaturePublicKeySize(unsigned int size);
    void setRsaExchangePublicKeySize(unsigned int size);
    // Into the slot the pair's specification chooses; the replaced pair
    // record is deleted.
    void assignKey(CKeyPair* pair);
    void assignKey(CPublicKey* publicKey, CPrivateKey* privateKey);
    void assignKeys(CPublicKey* signaturePublic, CPrivateKey* signaturePrivate, CPublicKey* exchangePublic,
                    CPrivateKey* exchangePrivate);
    void assignRsaKeys(CRSAPublicKey* signaturePublic, CRSAPrivateKey* signaturePrivate,
                       CRSAPublicKey* exchangePublic, CRSAPrivateKey* exchangePrivate);
    void assignCertificate(unsigned int keySpec, CCertificate* certificate);

    // Takes the pair record out of its slot without deleting it; the
    // caller owns it then.
    CKeyPair* detachSignatureKey();
    CKeyPair* detachExchangeKey();

    // The name padded with "00" per missing position up to the length.
    CString getNameFormated(unsigned int length) const;

    // True for the specifications that use the exchange slot.
    static bool isExchangeSpec(unsigned int keySpec);

protected:
    // Fills the buffer from the cryptographic random source; false when no
    // source could deliver.
    static bool drawRandom(unsigned char* buffer, unsigned int length);
    // A brace-enclosed GUID-like name from fresh random bytes.
    static CString randomName();

    // Puts the pair into the slot its key specification chooses, deleting the
    // replaced record.
    void placePair(unsigned int keySpec, CKeyPair* pair);

    CString m_name;
    unsigned int m_index;
    unsigned int m_containerListIndex;
    unsigned int m_keySize;
    unsigned int m_flags;
    CKeyPair* m_signatureKey;
    CKeyPair* m_exchangeKey;
    CCertificate* m_exchangeCertificate;
    CCertificate* m_signatureCertificate;
    ICardModuleBase* m_cardModule;

private:
    CKeyContainer(const CKeyContainer&) = delete;
    CKeyContainer& operator=(const CKeyContainer&) = delete;

    // One pair's removal; an exception drops the pair from its slot.
    unsigned int removePair(CKeyPair*& slot);
    // Gives the slot an RSA pair of the given type on first use and sets its size.
    void sizeRsaPair(CKeyPair*& pair, unsigned int keyType, unsigned int size);
    // 1 when a key slot, signature first, holds the object as its private
    // key or its pair accepts it; accepts learns whether the slot's
    // certificate is free for the object.
    short
    findKeySlot(CCryptoObject* object,
                const std::function<bool(bool signature, CKeyPair& pair, short& certificateFree)>& accepts);
};

#endif
