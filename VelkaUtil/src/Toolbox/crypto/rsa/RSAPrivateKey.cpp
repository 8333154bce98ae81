/*
 * Holds an RSA private key, either as n and d alone or with its primes and CRT values, and
 * computes x^d mod n. sign checks the input and converts it to an integer, then process picks the
 * CRT path if p is set. A zero n stands for a missing key.
 */
#include "Toolbox/crypto/rsa/RSAPrivateKey.h"

#include "Toolbox/crypto/exceptions/CInvalidDataValue.h"
#include "Toolbox/crypto/rsa/RSAPublicKey.h"
#include "Toolbox/crypto/rsa/RsaKeyId.h"

namespace Algos
{

RSAPrivateKey::RSAPrivateKey(long size) : PrivateKey(size), modulusBits(0) {}

RSAPrivateKey::RSAPrivateKey(const BigInteger& n_, const BigInteger& d_)
    : PrivateKey(0), n(n_), d(d_), modulusBits(n_.BitCount())
{
    // Rounding to whole bytes lets sign use getSize() / 8 as the modulus length: 1023 bits become
    // 1024, or 128 bytes.
    setSize(roundSize(modulusBits, 8));
    setInitialized(true);
}

// Derives all other values from the primes and e. With p 11, q 3 and e 3, n is 33, d is 7, dP is
// 7, dQ is 1 and qInv is 4.
RSAPrivateKey::RSAPrivateKey(const BigInteger& p_, const BigInteger& q_, const BigInteger& e_)
    : PrivateKey(0), e(e_), p(p_), q(q_)
{
    n = p.Times(q);
    qInv = q.InverseMod(p);
    BigInteger p1(p);
    --p1;
    BigInteger q1(q);
    --q1;
    d = e.InverseMod(p1.Times(q1));
    dP = d.Modulo(p1);
    dQ = d.Modulo(q1);
    modulusBits = n.BitCount();
    setSize(roundSize(modulusBits, 8));
    setInitialized(true);
}

RSAPrivateKey::RSAPrivateKey(const RSAPrivateKey& other)
    : PrivateKey(other), n(other.n), d(other.d), e(other.e), p(other.p), q(other.q), dP(other.dP),
      dQ(other.dQ), qInv(other.qInv), modulusBits(other.modulusBits)
{
}

RSAPrivateKey::~RSAPrivateKey() {}

CryptoString RSAPrivateKey::getType() const
{
    return CryptoString("RSA");
}

const char* RSAPrivateKey::getAlgorithm() const
{
    return "1.2.840.113549.1.1.1";
}

ByteArray RSAPrivateKey::getID() const
{
    if (!isInitialized())
        return ByteArray(64, 32);
    return rsaKeyId(n);
}

long RSAPrivateKey::sign(const ByteArray& data, ByteArray& out) const
{
    if (!n)
        throw Key::CKeyNotInitialized();
    if (significantLength(data) > getSize() / 8)
        throw Key::CInvalidDataSize();
    const BigInteger x(data);
    const BigInteger y = process(x);
    y.GetBytes(out);
    return out.getLength();
}

BigInteger RSAPrivateKey::process(const BigInteger& x) const
{
    if (!isInitialized())
        throw Key::CKeyNotInitialized();
    // Results are residues modulo n, so a larger x could not be told from x mod n.
    if (x.Compare(n) >= 0)
        throw CInvalidDataValue();
    if (!p)
        return BigInteger::a_exp_b_mod_c(x, d, n);

    // Garner's recombination. Reducing x first changes no result and keeps
    // both exponentiations at half the modulus length.
    const BigInteger m1 = BigInteger::a_exp_b_mod_c(x.Modulo(p), dP, p);
    const BigInteger m2 = BigInteger::a_exp_b_mod_c(x.Modulo(q), dQ, q);
    // m1 - m2 may be negative, so Modulo must give a value in 0 to p - 1. With the key 11, 3, 3
    // and x 2, m1 is 7, m2 is 2 and h is 9, giving 2 + 9 * 3 = 29, which equals 2^7 mod 33.
    const BigInteger h = qInv.Times(m1.Minus(m2)).Modulo(p);
    return m2.Plus(h.Times(q));
}

// Needs e, which the constructor from n and d does not receive; such a key gives null. Otherwise
// each call makes a new object.
PublicKey* RSAPrivateKey::getPublicKey() const
{
    if (!n || !e)
        return nullptr;
    return new RSAPublicKey(n, e);
}

PrivateKey* RSAPrivateKey::clone() const
{
    return new RSAPrivateKey(*this);
}

bool RSAPrivateKey::isCrt() const
{
    return !!p && !!q;
}

} // namespace Algos
