#include "Toolbox/crypto/rsa/RSAKeyPair.h"

#include "Toolbox/crypto/bigint/BigInteger.h"
#include "Toolbox/crypto/random/Random.h"
#include "Toolbox/crypto/rsa/RSAPrivateKey.h"
#include "Toolbox/crypto/rsa/RSAPublicKey.h"

namespace Algos
{

namespace
{

// A prime of exactly bits bits with its two top bits set and gcd(p - 1, e) = 1.
bool drawPrime(Random& rng, unsigned int bits, const BigInteger& e, BigInteger& prime)
{
    BigInteger min = BigInteger::Power2(bits - 1).Plus(BigInteger::Power2(bits - 2));
    BigInteger max = BigInteger::Power2(bits);
    --max;
    for (;;)
    {
        if (!prime.Randomize(rng, min, max, BigInteger::PRIME, BigInteger(0u), BigInteger(1u)))
            return false;
        BigInteger p1(prime);
        --p1;
        if (BigInteger::Gcd(p1, e).Compare(BigInteger(1u)) == 0)
            return true;
    }
}

} // namespace

RSAKeyPair::RSAKeyPair(long size) : KeyPair(size) {}

RSAKeyPair::RSAKeyPair(PrivateKey* privateKey, PublicKey* publicKey) : KeyPair(privateKey, publicKey) {}

RSAKeyPair::~RSAKeyPair() {}

CryptoString RSAKeyPair::getType() const
{
    return CryptoString("RSA");
}

bool RSAKeyPair::generate(Random& rng)
{
    return generate(rng, BigInteger(65537u));
}

bool RSAKeyPair::generate(Random& rng, const BigInteger& e)
{
    m_size = Key::roundSize(m_size, 32);
    if ((long)e.BitCount() > m_size / 2)
        return false;
    // An even exponent, or one below 3, never finds a prime with
    // gcd(p - 1, e) = 1 (or gives no usable key): refuse it at once.
    if (e.Compare(BigInteger(3u)) < 0 || !e.GetBit(0))
        return false;

    const unsigned int kp = (unsigned int)((m_size + 1) / 2);
    const unsigned int kq = (unsigned int)m_size - kp;
    rng.mix();

    BigInteger p;
    BigInteger q;
    if (!drawPrime(rng, kp, e, p))
        return false;
    do
    {
        if (!drawPrime(rng, kq, e, q))
            return false;
    } while (q.Compare(p) == 0);
    if (p.Compare(q) < 0)
        p.swap(q);

    dispose();
    m_private = new RSAPrivateKey(p, q, e);
    m_public = new RSAPublicKey(p.Times(q), e);
    m_initialized = true;
    return true;
}

} // namespace Algos
