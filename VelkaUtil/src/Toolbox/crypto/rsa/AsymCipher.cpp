#include "rsa/AsymCipher.h"

#include "asym/KeyPair.h"
#include "asym/PrivateKey.h"
#include "asym/PublicKey.h"
#include "rsa/RSACipher.h"

namespace Algos {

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
