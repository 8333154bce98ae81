#ifndef ALGOS_PRIVATEKEY_H
#define ALGOS_PRIVATEKEY_H

#include "Toolbox/crypto/Key.h"

namespace Algos
{

class BigInteger;
class PublicKey;

// Abstract private half of an asymmetric key.
class PrivateKey : public Key
{
public:
    ~PrivateKey() override;

    // Raw private operation on a byte string; returns the length of out.
    virtual long sign(const ByteArray& data, ByteArray& out) const = 0;
    virtual BigInteger process(const BigInteger& x) const = 0;
    // A new public key the caller owns, or null.
    virtual PublicKey* getPublicKey() const = 0;
    virtual PrivateKey* clone() const = 0;

protected:
    explicit PrivateKey(long sizeBits = 0);
    PrivateKey(const PrivateKey&) = default;
    PrivateKey& operator=(const PrivateKey&) = default;
};

} // namespace Algos

#endif
