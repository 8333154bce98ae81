#ifndef ALGOS_DIGITALSIGNATURE_H
#define ALGOS_DIGITALSIGNATURE_H

#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/exceptions/CSignatureException.h"

namespace Algos
{

class CHash;
class KeyPair;
class Padder;

// PKCS#1 v1.5 signature with recovery over a key pair. Nothing is hashed:
// the data is signed and compared as given.
class DigitalSignature
{
public:
    class CUninitializedPadder : public CSignatureException
    {
    public:
        CUninitializedPadder() = default;
        ~CUninitializedPadder() override = default;
    };

    // The PKCS#1 v1.5 block type of the padder the object makes.
    enum PaddingAlgorithm
    {
        PKCS1_TYPE1 = 1,
        PKCS1_TYPE2 = 2
    };

    // Padder and hash are used, not owned.
    DigitalSignature(KeyPair& pair, Padder* padder);
    DigitalSignature(KeyPair& pair, Padder* padder, CHash* hash);
    // Owns a Pkcs1Padder of that block type (and the hash for the OID).
    DigitalSignature(KeyPair& pair, PaddingAlgorithm padding);
    DigitalSignature(KeyPair& pair, PaddingAlgorithm padding, const char* hashOid);
    ~DigitalSignature();

    void setHash(CHash* hash, bool owned);
    CHash* getHash() const { return m_hash; }

    long signRecover(const ByteArray& data, ByteArray& signature);
    // A PKCS#1 v1.5 signature recovers only from a block of type 1.
    long recover(const ByteArray& signature, ByteArray& out);
    bool verifyRecover(const ByteArray& data, const ByteArray& signature);

private:
    DigitalSignature(const DigitalSignature&) = delete;
    DigitalSignature& operator=(const DigitalSignature&) = delete;

    KeyPair& m_pair;
    Padder* m_padder;
    CHash* m_hash;
    bool m_ownsPadder;
    bool m_ownsHash;
};

} // namespace Algos

#endif
