/*
 * Builds an RSACipher from a key pair or a single key. A null argument or a type other than RSA
 * gives null instead of an exception, so callers must test the result. A cipher made from one key
 * works in one direction: a public key only encrypts and a private key only decrypts, and
 * RSACipher throws CKeyNotInitialized for the other.
 */
#include "Toolbox/crypto/rsa/AsymCipher.h"

#include "Toolbox/crypto/asym/KeyPair.h"
#include "Toolbox/crypto/asym/PrivateKey.h"
#include "Toolbox/crypto/asym/PublicKey.h"
#include "Toolbox/crypto/rsa/RSACipher.h"

namespace Algos
{

RSACipher* AsymCipher::getInstance(long algorithm)
{
    return nullptr;
}

RSACipher* AsymCipher::getInstance(KeyPair* pair)
{
    if (pair == nullptr || pair->getType() != "RSA")
        return nullptr;
    PrivateKey* privateKey = pair->getPrivateKey();
    PublicKey* publicKey = pair->getPublicKey();
    return new RSACipher(privateKey, publicKey, nullptr);
}

RSACipher* AsymCipher::getInstance(PublicKey* key)
{
    return getInstance(key, nullptr);
}

RSACipher* AsymCipher::getInstance(PublicKey* key, Padder* padder)
{
    if (key == nullptr || key->getType() != "RSA")
        return nullptr;
    return new RSACipher(nullptr, key, padder);
}

RSACipher* AsymCipher::getInstance(PrivateKey* key)
{
    return getInstance(key, nullptr);
}

RSACipher* AsymCipher::getInstance(PrivateKey* key, Padder* padder)
{
    if (key == nullptr || key->getType() != "RSA")
        return nullptr;
    return new RSACipher(key, nullptr, padder);
}

} // namespace Algos
