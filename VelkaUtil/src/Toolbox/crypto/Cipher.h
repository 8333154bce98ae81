#ifndef ALGOS_CIPHER_H
#define ALGOS_CIPHER_H

#include "Toolbox/crypto/ByteArray.h"

namespace Algos
{

// Encrypt and decrypt interface shared by the secret keys and the RSA cipher.
class Cipher
{
public:
    virtual ~Cipher() = default;
    virtual ByteArray encrypt(const ByteArray& in) const = 0;
    virtual long encrypt(const ByteArray& in, ByteArray& out) const = 0;
    virtual ByteArray decrypt(const ByteArray& in) const = 0;
    virtual long decrypt(const ByteArray& in, ByteArray& out) const = 0;
};

} // namespace Algos

#endif
