#ifndef ALGOS_RSAKEYPAIR_H
#define ALGOS_RSAKEYPAIR_H

#include "Toolbox/crypto/asym/KeyPair.h"

namespace Algos
{

class BigInteger;

// RSA key pair and RSA key generation.
class RSAKeyPair : public KeyPair
{
public:
    explicit RSAKeyPair(long size);
    RSAKeyPair(PrivateKey* privateKey, PublicKey* publicKey);
    ~RSAKeyPair() override;

    CryptoString getType() const override;
    // Generates with e = 65537.
    bool generate(Random& rng) override;
    // Generates with the given odd exponent of at least 3; the size is
    // rounded up to a multiple of 32 and n has exactly that many bits.
    // False when e is unusable or no prime could be drawn.
    bool generate(Random& rng, const BigInteger& e);
};

} // namespace Algos

#endif
