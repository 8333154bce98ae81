#ifndef ALGOS_KEYPAIR_H
#define ALGOS_KEYPAIR_H

#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/CryptoString.h"
#include "Toolbox/crypto/exceptions/CKeyException.h"

namespace Algos
{

class PrivateKey;
class PublicKey;
class Random;

// A private and a public key that belong together; the pair owns both.
class KeyPair
{
public:
    class CInvalidKeyPair : public CKeyException
    {
    public:
        CInvalidKeyPair() = default;
        ~CInvalidKeyPair() override = default;
    };
    class CKeysTypeDontMatch : public CKeyException
    {
    public:
        CKeysTypeDontMatch() = default;
        ~CKeysTypeDontMatch() override = default;
    };
    class CKeysLengthDontMatch : public CKeyException
    {
    public:
        CKeysLengthDontMatch() = default;
        ~CKeysLengthDontMatch() override = default;
    };

    explicit KeyPair(long size);
    // Takes ownership; a missing public key is derived from the private one.
    KeyPair(PrivateKey* privateKey, PublicKey* publicKey);
    virtual ~KeyPair();

    virtual CryptoString getType() const = 0;
    virtual bool generate(Random& rng);

    // The held keys (the pair keeps them); CKeyNotInitialized when missing.
    PrivateKey* getPrivateKey() const;
    PublicKey* getPublicKey() const;

    long sign(const ByteArray& data, ByteArray& out) const;
    ByteArray sign(const ByteArray& data) const;
    long recover(const ByteArray& data, ByteArray& out) const;
    ByteArray recover(const ByteArray& data) const;

    // Deletes both keys.
    void dispose();
    // Forgets both keys without deleting them.
    void detach();
    void init(PrivateKey* privateKey, PublicKey* publicKey);

    bool isInitialized() const { return m_initialized; }
    long getSize() const { return m_size; }

protected:
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;

    bool m_initialized;
    long m_size;
    PrivateKey* m_private;
    PublicKey* m_public;
};

} // namespace Algos

#endif
