/*
 * Presents the elliptic-curve key held in m_key through the general PublicKey interface. The
 * constructor builds m_key from a curve and a point, and the const methods after it only read it:
 * the getters copy one value out and return its length, while ECDSA checks, validation and
 * encoding are passed straight on. ECDSA callers need the verify() overload that takes r and s
 * separately.
 */
#include "Toolbox/crypto/ec/ECCPublicKey.h"

#include "Toolbox/crypto/ec/CEcCurveBase.h"
#include "Toolbox/crypto/ec/CEcPoint.h"

namespace Algos
{

namespace
{

// Replaces whatever out held; a result of 0 means the copied value is empty.
long copyOut(const ByteArray& value, ByteArray& out)
{
    out = value;
    return out.getLength();
}

} // namespace

ECCPublicKey::ECCPublicKey(const CEcCurveBase& curve, const CEcPoint& point)
    : PublicKey(curve.getBitSize()), m_key(curve, point)
{
    // The flag does not record a validity check; validateDomainParametersAndPublicKey() asks m_key
    // for that separately.
    setInitialized(true);
}

ECCPublicKey::ECCPublicKey(const ECCPublicKey& other) : PublicKey(other), m_key(other.m_key) {}

ECCPublicKey::~ECCPublicKey() {}

CryptoString ECCPublicKey::getType() const
{
    return CryptoString("ECC");
}

bool ECCPublicKey::verify(const ByteArray& data, const ByteArray& signature) const
{
    return false;
}

long ECCPublicKey::recover(const ByteArray& signature, ByteArray& out) const
{
    return 0;
}

PublicKey* ECCPublicKey::clone() const
{
    // The caller owns the new key and must delete it.
    return new ECCPublicKey(*this);
}

long ECCPublicKey::getP(ByteArray& out) const
{
    return copyOut(m_key.getP(), out);
}

long ECCPublicKey::getA(ByteArray& out) const
{
    return copyOut(m_key.getA(), out);
}

long ECCPublicKey::getB(ByteArray& out) const
{
    return copyOut(m_key.getB(), out);
}

long ECCPublicKey::getG(ByteArray& out) const
{
    return copyOut(m_key.getG(), out);
}

long ECCPublicKey::getN(ByteArray& out) const
{
    return copyOut(m_key.getN(), out);
}

long ECCPublicKey::getH(ByteArray& out) const
{
    return copyOut(m_key.getH(), out);
}

bool ECCPublicKey::verify(const ByteArray& hash, const ByteArray& r, const ByteArray& s) const
{
    return m_key.verify(hash, r, s);
}

bool ECCPublicKey::validateDomainParametersAndPublicKey() const
{
    return m_key.isValid();
}

long ECCPublicKey::getParametersAsn1Encoding(ByteArray& out) const
{
    return m_key.getParametersAsn1Encoding(out);
}

long ECCPublicKey::getPublicPointAsn1Encoding(ByteArray& out) const
{
    return m_key.getPublicPointAsn1Encoding(out);
}

} // namespace Algos
