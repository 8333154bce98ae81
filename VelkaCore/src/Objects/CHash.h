#ifndef VELKA_CHASH_H
#define VELKA_CHASH_H

#include "Objects/CCryptoObject.h"

namespace Algos
{
class CHash;
}

class CKey;

// Digest object of the card object model: one message digest in progress
// or finished, behind the digest operations of a session and the
// hash-and-sign mechanisms of the keys, with CryptoAPI-style hash-value
// operations (signatures least significant byte first). The digest itself
// is computed by a software hasher of the algorithm library.
class CHash : public CCryptoObject
{
public:
    // Algorithm ids are CryptoAPI ALG_IDs; RIPEMD keeps its PKCS#11 value.
    static CHash* createHash(unsigned int algId);
    // PKCS#11 hash and MGF1 identifiers to algorithm ids, others unchanged.
    static unsigned int convertHashMechanism(unsigned int mechanism);

    explicit CHash(ICardModuleBase* module);
    // Takes over the hasher.
    CHash(ICardModuleBase* module, Algos::CHash* hasher, _MECHANISM_PARAM mechanism);
    // Takes over the value (array new); the prefix is a static table.
    CHash(ICardModuleBase* module, unsigned int algId, unsigned char* value, unsigned int valueLength,
          unsigned int mechanism, const unsigned char* prefix, unsigned int prefixLength);
    ~CHash() override;

    CCardObject* clone() override;

    virtual unsigned int digestInit(unsigned int flags);
    virtual unsigned int digestUpdate(unsigned char* data, unsigned int length);
    virtual unsigned int digestFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                     unsigned int* outLength);
    virtual unsigned int digestUpdate();
    virtual unsigned int digestFinal(unsigned char* out, unsigned int* outLength);
    virtual unsigned int digestAbort();
    virtual unsigned int getDataLength();
    virtual unsigned int getHashLength();
    virtual unsigned char* getData();
    virtual void getOIDHeader(CBuffer& prefix);
    virtual unsigned int hashData(unsigned char* data, unsigned int length, unsigned char* unused,
                                  unsigned int* unusedLength, unsigned int flags);
    virtual unsigned int hashData(unsigned char* data, unsigned int length, unsigned char* unused,
                                  unsigned int flags);
    virtual unsigned int hashData(unsigned char* data, unsigned int length, unsigned int flags);
    virtual unsigned int computeSignedData(unsigned int flags);
    virtual unsigned int getAlgID();
    virtual unsigned int getHashValue(unsigned char* out, unsigned int* length);
    virtual unsigned int SetHashValue(const unsigned char* hash);
    virtual unsigned int SetHashParam(unsigned int parameter, const unsigned char* data, unsigned int flags);
    virtual unsigned int verifySignature(CKey* key, const unsigned char* signature, unsigned int length,
                                         short flags);
    virtual void ReverseBuffer(unsigned char* buffer, unsigned int length);
    virtual void ReverseBuffer(unsigned char* dst, const unsigned char* src, unsigned int length);
    virtual unsigned int signHash(CKey* key, unsigned char* out, unsigned int* outLength, short flags);
    virtual void setProgress(short inProgress);
    virtual short getProgress();
    virtual unsigned int hashSessionKey(CKey* key, short flags);
    virtual unsigned int hashKeyUpdate(CKey* key, short flags);
    virtual short getFinished();
    // Flag bit 0: the signature input carries no DigestInfo prefix.
    virtual bool isWithHashOID();

    unsigned int getSignMechanism() const { return m_signMechanism; }
    unsigned int getFlags() const { return m_flags; }
    bool hasHasher() const { return m_hasher != nullptr; }

    static constexpr unsigned int kBadAlgId = 0x80090008;     // NTE_BAD_ALGID
    static constexpr unsigned int kBadHashState = 0x8009000C; // NTE_BAD_HASH_STATE

private:
    CHash(const CHash&) = delete;
    CHash& operator=(const CHash&) = delete;

    void storeValue(const unsigned char* bytes, unsigned int length);
    // Prefix (unless flags or the algorithm have none) followed by the hash value.
    void signatureInput(short flags, CBuffer& input);

    _MECHANISM_PARAM m_mechanism;
    Algos::CHash* m_hasher;
    unsigned char* m_value;
    unsigned int m_valueLength;
    const unsigned char* m_prefix;
    unsigned int m_prefixLength;
    unsigned int m_algId;
    unsigned int m_flags;
    short m_inProgress;
    short m_finished;
    unsigned int m_signMechanism;
};

#endif
