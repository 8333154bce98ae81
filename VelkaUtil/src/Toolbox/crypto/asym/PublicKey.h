#ifndef ALGOS_PUBLICKEY_H
#define ALGOS_PUBLICKEY_H

#include "Toolbox/crypto/Key.h"

namespace Algos
{

// Abstract public half of an asymmetric key.
class PublicKey : public Key
{
public:
    ~PublicKey() override;

    virtual bool verify(const ByteArray& data, const ByteArray& signature) const = 0;
    // Raw public operation on a signature; returns the length of out.
    virtual long recover(const ByteArray& signature, ByteArray& out) const = 0;
    virtual PublicKey* clone() const = 0;

protected:
    explicit PublicKey(long sizeBits = 0);
    PublicKey(const PublicKey&) = default;
    PublicKey& operator=(const PublicKey&) = default;
};

} // namespace Algos

#endif
