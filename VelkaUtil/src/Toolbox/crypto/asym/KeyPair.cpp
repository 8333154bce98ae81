/*
 * Holds a private and a public key as raw owned pointers and forwards signing and recovery to
 * them. The getters throw when their key is missing, so sign and recover need no checks of their
 * own. dispose deletes the keys and detach gives them up; both leave an empty pair that init can
 * fill again.
 */
#include "Toolbox/crypto/asym/KeyPair.h"

#include "Toolbox/crypto/asym/PrivateKey.h"
#include "Toolbox/crypto/asym/PublicKey.h"
#include "Toolbox/crypto/exceptions/CKeyNotInitialized.h"

namespace Algos
{

KeyPair::KeyPair(long size) : m_initialized(false), m_size(size), m_private(nullptr), m_public(nullptr) {}

KeyPair::KeyPair(PrivateKey* privateKey, PublicKey* publicKey)
    : m_initialized(false), m_size(0), m_private(privateKey), m_public(publicKey)
{
    // getPublicKey may return null; the pair then holds just the private key.
    if (m_private != nullptr && m_public == nullptr)
        m_public = m_private->getPublicKey();
    if (m_private != nullptr)
        m_size = m_private->getSize();
    else if (m_public != nullptr)
        m_size = m_public->getSize();
    m_initialized = m_private != nullptr || m_public != nullptr;
}

KeyPair::~KeyPair()
{
    dispose();
}

bool KeyPair::generate(Random& rng)
{
    return false;
}

PrivateKey* KeyPair::getPrivateKey() const
{
    if (m_private == nullptr)
        throw CKeyNotInitialized();
    return m_private;
}

PublicKey* KeyPair::getPublicKey() const
{
    if (m_public == nullptr)
        throw CKeyNotInitialized();
    return m_public;
}

long KeyPair::sign(const ByteArray& data, ByteArray& out) const
{
    return getPrivateKey()->sign(data, out);
}

ByteArray KeyPair::sign(const ByteArray& data) const
{
    ByteArray out(64, 32);
    sign(data, out);
    return out;
}

long KeyPair::recover(const ByteArray& data, ByteArray& out) const
{
    return getPublicKey()->recover(data, out);
}

ByteArray KeyPair::recover(const ByteArray& data) const
{
    ByteArray out(64, 32);
    recover(data, out);
    return out;
}

void KeyPair::dispose()
{
    m_initialized = false;
    try
    {
        delete m_private;
    }
    catch (...)
    {
    }
    try
    {
        delete m_public;
    }
    catch (...)
    {
    }
    // Cleared so that a later dispose, such as the one in the destructor, has nothing to delete.
    m_private = nullptr;
    m_public = nullptr;
}

void KeyPair::detach()
{
    m_initialized = false;
    m_private = nullptr;
    m_public = nullptr;
}

void KeyPair::init(PrivateKey* privateKey, PublicKey* publicKey)
{
    // The old keys go first, so a failed check below leaves the pair empty while the caller still
    // owns the new keys. The arguments must not be the keys already held.
    dispose();
    if (privateKey == nullptr && publicKey == nullptr)
        throw CInvalidKeyPair();
    if (privateKey != nullptr && publicKey != nullptr)
    {
        if (privateKey->getSize() != publicKey->getSize())
            throw CKeysLengthDontMatch();
        if (privateKey->getType() != publicKey->getType())
            throw CKeysTypeDontMatch();
    }
    m_private = privateKey;
    m_public = publicKey;
    m_size = privateKey != nullptr ? privateKey->getSize() : publicKey->getSize();
    m_initialized = true;
}

} // namespace Algos
