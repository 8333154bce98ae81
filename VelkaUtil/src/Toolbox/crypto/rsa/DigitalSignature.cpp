/*
 * Signs padded data with the private half of a key pair and recovers it with the public half.
 * signRecover pads to the key length before signing, recover undoes both steps, and verifyRecover
 * compares the recovered bytes with the data. The ownership flags decide whether the destructor
 * deletes the padder and hash. A stored hash takes no part in signing or recovery.
 */
#include "Toolbox/crypto/rsa/DigitalSignature.h"

#include "Toolbox/crypto/asym/KeyPair.h"
#include "Toolbox/crypto/asym/PrivateKey.h"
#include "Toolbox/crypto/asym/PublicKey.h"
#include "Toolbox/crypto/hash/HashBase.h"
#include "Toolbox/crypto/pad/Pkcs1Padder.h"

namespace Algos
{

DigitalSignature::DigitalSignature(KeyPair& pair, Padder* padder)
    : m_pair(pair), m_padder(padder), m_hash(nullptr), m_ownsPadder(false), m_ownsHash(false)
{
}

DigitalSignature::DigitalSignature(KeyPair& pair, Padder* padder, CHash* hash)
    : m_pair(pair), m_padder(padder), m_hash(hash), m_ownsPadder(false), m_ownsHash(false)
{
}

// The enum value is passed on as the block type. Blocks signed with PKCS1_TYPE2 are refused by
// recover, which takes only type 1 from a Pkcs1Padder.
DigitalSignature::DigitalSignature(KeyPair& pair, PaddingAlgorithm padding)
    : m_pair(pair), m_padder(new Pkcs1Padder((char)padding)), m_hash(nullptr), m_ownsPadder(true),
      m_ownsHash(false)
{
}

DigitalSignature::DigitalSignature(KeyPair& pair, PaddingAlgorithm padding, const char* hashOid)
    : m_pair(pair), m_padder(new Pkcs1Padder((char)padding)), m_hash(CHash::getInstance(hashOid)),
      m_ownsPadder(true), m_ownsHash(true)
{
}

DigitalSignature::~DigitalSignature()
{
    if (m_ownsPadder)
        delete m_padder;
    if (m_ownsHash)
        delete m_hash;
}

// The old hash is deleted first if owned, so hash must not be that same object.
void DigitalSignature::setHash(CHash* hash, bool owned)
{
    if (m_ownsHash)
        delete m_hash;
    m_hash = hash;
    m_ownsHash = owned;
}

long DigitalSignature::signRecover(const ByteArray& data, ByteArray& signature)
{
    PrivateKey* key = m_pair.getPrivateKey();
    // Key sizes are in bits: 2048 gives a block of 256 bytes.
    const long k = key->getSize() / 8;
    if (m_padder == nullptr)
        throw CUninitializedPadder();
    ByteArray block(k, 32);
    m_padder->insert(data, block, k);
    return key->sign(block, signature);
}

long DigitalSignature::recover(const ByteArray& signature, ByteArray& out)
{
    PublicKey* key = m_pair.getPublicKey();
    // A padder that reads the block length from the array's capacity gets
    // the signature's length.
    ByteArray block((unsigned char)0, signature.getLength(), 32);
    key->recover(signature, block);
    if (m_padder == nullptr)
        throw CUninitializedPadder();
    // An encryption block (type 2) is never a valid signature, however well
    // formed; decryption keeps accepting both types.
    if (Pkcs1Padder* pkcs1 = dynamic_cast<Pkcs1Padder*>(m_padder))
        return pkcs1->removeSignatureBlock(block, out);
    return m_padder->remove(block, out);
}

// Returns false when the recovered data differs, but a malformed PKCS#1 block or a missing padder
// throws out of recover, so callers must handle both outcomes.
bool DigitalSignature::verifyRecover(const ByteArray& data, const ByteArray& signature)
{
    ByteArray result(signature.getLength(), 32);
    recover(signature, result);
    return data == result;
}

} // namespace Algos
