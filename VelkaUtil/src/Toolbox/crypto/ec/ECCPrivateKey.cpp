/*
 * Adapts CEcPrivateKey to the toolbox's general PrivateKey interface. A key comes either from a
 * known scalar, with the public point computed from it, or from generateKeyPair(), which moves a
 * freshly generated key in. Both constructors mark the object initialized, which the signing
 * methods and getPublicKey() check before they use m_key; the remaining calls mostly pass straight
 * through to it.
 */
#include "Toolbox/crypto/ec/ECCPrivateKey.h"

#include "Toolbox/crypto/bigint/BigInteger.h"
#include "Toolbox/crypto/ec/CEcCurveBase.h"
#include "Toolbox/crypto/ec/CEcPoint.h"
#include "Toolbox/crypto/ec/ECCPublicKey.h"

namespace Algos
{

namespace
{

long copyOut(const ByteArray& value, ByteArray& out)
{
    out = value;
    return out.getLength();
}

} // namespace

// multiplyGenerator may return null, and the object is still constructed, without a point. Signing
// then fails because no EVP_PKEY can be built, and validateDomainParametersAndPrivateKey() returns
// false.
ECCPrivateKey::ECCPrivateKey(const CEcCurveBase& curve, const ByteArray& scalar)
    : PrivateKey(curve.getBitSize()),
      m_key(curve.clone(), curve.multiplyGenerator(scalar.getData(), scalar.getLength()), scalar)
{
    setInitialized(true);
}

// The base class is initialized before m_key, so the bit size is read while generated still has
// its curve. A key already moved from must not be passed, as its curve is null.
ECCPrivateKey::ECCPrivateKey(CEcPrivateKey&& generated)
    : PrivateKey(generated.getCurve()->getBitSize()), m_key(std::move(generated))
{
    setInitialized(true);
}

ECCPrivateKey::ECCPrivateKey(const ECCPrivateKey& other) : PrivateKey(other), m_key(other.m_key) {}

ECCPrivateKey::~ECCPrivateKey() {}

ECCPrivateKey* ECCPrivateKey::generateKeyPair(const CEcCurveBase* curve)
{
    if (curve == nullptr)
        return nullptr;
    CEcPrivateKey* generated = curve->generateKey();
    if (generated == nullptr)
        return nullptr;
    ECCPrivateKey* key = new ECCPrivateKey(std::move(*generated));
    // The move took the curve, the point and any cached EVP_PKEY, so this frees the emptied object
    // without touching what the new key owns.
    delete generated;
    return key;
}

CryptoString ECCPrivateKey::getType() const
{
    return CryptoString("ECC");
}

long ECCPrivateKey::sign(const ByteArray& hash, ByteArray& out) const
{
    if (!isInitialized())
        throw Key::CKeyNotInitialized();
    ByteArray r(64, 32);
    ByteArray s(64, 32);
    // Any signing failure surfaces as this exception, whatever its cause; the overload with
    // separate r and s returns false instead.
    if (!m_key.sign(hash, r, s))
        throw Key::CInvalidDataSize();
    // Cleared only after signing succeeded, so a throw leaves out as it was. Two 32-byte halves
    // give 64 bytes, the r || s layout that CEcPrivateKey::verify splits.
    out.empty();
    out << r << s;
    return out.getLength();
}

bool ECCPrivateKey::sign(const ByteArray& hash, ByteArray& r, ByteArray& s) const
{
    if (!isInitialized())
        throw Key::CKeyNotInitialized();
    return m_key.sign(hash, r, s);
}

BigInteger ECCPrivateKey::process(const BigInteger& x) const
{
    if (!isInitialized())
        throw Key::CKeyNotInitialized();
    return BigInteger();
}

PublicKey* ECCPrivateKey::getPublicKey() const
{
    if (!isInitialized() || m_key.getCurve() == nullptr)
        return nullptr;
    // Stands in when the key has no point, so that a public key object is still returned. The
    // caller owns it.
    const CEcPoint none;
    return new ECCPublicKey(*m_key.getCurve(), m_key.getPoint() != nullptr ? *m_key.getPoint() : none);
}

PrivateKey* ECCPrivateKey::clone() const
{
    return new ECCPrivateKey(*this);
}

long ECCPrivateKey::getP(ByteArray& out) const
{
    // Like the other parameter getters, this goes through the curve unchecked, so m_key must have
    // one.
    return copyOut(m_key.getP(), out);
}

long ECCPrivateKey::getA(ByteArray& out) const
{
    return copyOut(m_key.getA(), out);
}

long ECCPrivateKey::getB(ByteArray& out) const
{
    return copyOut(m_key.getB(), out);
}

long ECCPrivateKey::getG(ByteArray& out) const
{
    return copyOut(m_key.getG(), out);
}

long ECCPrivateKey::getN(ByteArray& out) const
{
    return copyOut(m_key.getN(), out);
}

long ECCPrivateKey::getH(ByteArray& out) const
{
    return copyOut(m_key.getH(), out);
}

bool ECCPrivateKey::validateDomainParametersAndPrivateKey() const
{
    return m_key.isValid();
}

long ECCPrivateKey::getParametersAsn1Encoding(ByteArray& out) const
{
    return m_key.getParametersAsn1Encoding(out);
}

long ECCPrivateKey::getPublicPointAsn1Encoding(ByteArray& out) const
{
    return m_key.getPublicPointAsn1Encoding(out);
}

} // namespace Algos
