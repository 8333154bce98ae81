#ifndef VELKA_CKEYPAIR_H
#define VELKA_CKEYPAIR_H

#include "Objects/CKey.h"

class CCertificate;
class CPrivateKey;
class CPublicKey;
class CRSAPrivateKey;
class CRSAPublicKey;

// A private and a public key held together, the way key containers and the
// card modules hold an asymmetric key. Every operation goes to the half that
// can perform it: signing and decryption to the private half, encryption,
// verification and wrapping to the public half. A forwarded operation whose
// half is missing answers 0x8009000A.
//
// The pair never owns its halves: deleting it deletes neither.
class CKeyPair : public CKey
{
public:
    explicit CKeyPair(ICardModuleBase* module);
    CKeyPair(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey);
    ~CKeyPair() override;

    void initializeEFID(unsigned int efid) override;
    void setSize(unsigned int size) override;
    void setCardModule(ICardModuleBase* module) override;
    unsigned int getSize() override;
    unsigned int createObjectValue() override;
    unsigned int createFileAttrib() override;
    // Keeps the RSA components of the two halves in step.
    unsigned int readObject() override;
    // Both halves are attempted, private first; the first failure is
    // reported.
    unsigned int removeObject() override;
    // The clone holds clones of the halves; they belong to the clone's owner.
    CCardObject* clone() override;
    bool isToken() override;
    bool canSign() override;
    bool canSignRecover() override;
    bool canEncrypt() override;
    bool canDecrypt() override;
    bool canVerify() override;
    bool canVerifyRecover() override;
    bool canWrap() override;
    bool canUnwrap() override;
    // The private half's key specification, else the public half's, else 1.
    unsigned int getKeyType() override;
    void setGeneratedOnBoard(short generated) override;
    // Stores, replaces or (without bytes) removes the pair's certificate on
    // the card, in the container and in the logical card view.
    unsigned int setCertificate(const unsigned char* certificate, CKeyContainer* container) override;

    unsigned int signInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int signUpdate(unsigned char* data, unsigned int length) override;
    unsigned int signFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                           unsigned int* signatureLength, short prepared) override;
    unsigned int signAbort() override;
    unsigned int signRecoverInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int signRecoverFinal(const unsigned char* data, unsigned int length, unsigned char* signature,
                                  unsigned int* signatureLength) override;
    unsigned int signRecoverAbort() override;
    unsigned int encryptInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int encryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                               unsigned int* outLength) override;
    unsigned int encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                              unsigned int* outLength) override;
    unsigned int encryptAbort() override;
    unsigned int decryptInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int decryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                               unsigned int* outLength) override;
    unsigned int decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                              unsigned int* outLength) override;
    unsigned int decryptAbort() override;
    unsigned int verifyInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int verifyUpdate(unsigned char* data, unsigned int length) override;
    unsigned int verifyFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                             unsigned int signatureLength) override;
    unsigned int verifyAbort() override;
    unsigned int verifyRecoverInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int verifyRecoverFinal(unsigned char* signature, unsigned int signatureLength,
                                    unsigned char* out, unsigned int* outLength) override;
    unsigned int verifyRecoverAbort() override;
    unsigned int wrapKey(CKey* key, unsigned char* out, unsigned int* outLength) override;
    unsigned int encryptData(CHash* hash, unsigned char* data, unsigned int* length, unsigned int capacity,
                             short final) override;
    unsigned int decryptData(CHash* hash, unsigned char* data, unsigned int* length, short final) override;
    unsigned int initializeMechanism() override;

    virtual CPrivateKey* getPrivateKey();
    virtual CPublicKey* getPublicKey();
    // The replaced half is not deleted.
    virtual void setPrivateKey(CPrivateKey* key);
    virtual void setPublicKey(CPublicKey* key);
    // The public half takes the certificate's modulus and exponent.
    virtual void createPublicKeyFromCertificate(CCertificate* certificate);
    virtual void assignKey(CPublicKey* publicKey, CPrivateKey* privateKey, short unused);
    // Whether the object belongs to this pair by CKA_ID; adopts a missing half.
    virtual bool checkID(CBuffer& id, CCryptoObject* object, short& isCertificate);
    // The same question, without reading or adopting anything.
    virtual bool verifyObjectID(CBuffer& id, CCryptoObject* object, short& isCertificate);

    // New RSA halves without a card module and a pair over them; the
    // caller owns all three.
    static CKeyPair* create(unsigned int keyType, unsigned int size);
    // Software RSA key generation into the two keys (exponent 65537 unless
    // the public key has one); 0x8010001F when generation fails.
    // Exceptions of the algorithm library pass through.
    static unsigned int generateKeyPair(CRSAPublicKey* publicKey, CRSAPrivateKey* privateKey);

    static constexpr unsigned int kBadLength = 0x80090004; // NTE_BAD_LEN
    static constexpr unsigned int kNotFinal = 87;          // ERROR_INVALID_PARAMETER
    static constexpr unsigned int kMoreData = 234;         // ERROR_MORE_DATA
    static constexpr unsigned int kGenerationFailed = 0x8010001F;

protected:
    CPrivateKey* m_privateKey;
    CPublicKey* m_publicKey;

private:
    void setRsaMechanism();
    unsigned int replaceCertificate(CCertificate* target, const CBuffer& bytes, CKeyContainer* container,
                                    bool exchange);
    unsigned int createCertificate(const CBuffer& bytes, const unsigned char* der, CKeyContainer* container);
};

#endif
