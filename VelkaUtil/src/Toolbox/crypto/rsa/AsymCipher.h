#ifndef ALGOS_ASYMCIPHER_H
#define ALGOS_ASYMCIPHER_H

namespace Algos
{

class KeyPair;
class Padder;
class PrivateKey;
class PublicKey;
class RSACipher;

// Factory of the asymmetric ciphers; the caller owns what it gets.
class AsymCipher
{
public:
    static RSACipher* getInstance(long algorithm);
    // Over both halves of an RSA pair, without a padder.
    static RSACipher* getInstance(KeyPair* pair);
    static RSACipher* getInstance(PublicKey* key);
    static RSACipher* getInstance(PublicKey* key, Padder* padder);
    static RSACipher* getInstance(PrivateKey* key);
    static RSACipher* getInstance(PrivateKey* key, Padder* padder);
};

} // namespace Algos

#endif
