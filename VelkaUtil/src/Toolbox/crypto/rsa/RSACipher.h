#ifndef ALGOS_RSACIPHER_H
#define ALGOS_RSACIPHER_H

#include "Toolbox/crypto/Cipher.h"

namespace Algos
{

class Padder;
class PrivateKey;
class PublicKey;

// RSA encryption with the public key and decryption with the private key,
// through a padder (PKCS#1 v1.5 block type 2 when none is given). Keys and
// padder are not owned and must outlive the cipher.
class RSACipher : public Cipher
{
public:
    RSACipher(PrivateKey* privateKey, PublicKey* publicKey, Padder* padder);
    ~RSACipher() override;

    ByteArray encrypt(const ByteArray& in) const override;
    long encrypt(const ByteArray& in, ByteArray& out) const override;
    ByteArray decrypt(const ByteArray& in) const override;
    long decrypt(const ByteArray& in, ByteArray& out) const override;

private:
    PrivateKey* m_private;
    PublicKey* m_public;
    Padder* m_padder;
};

} // namespace Algos

#endif
