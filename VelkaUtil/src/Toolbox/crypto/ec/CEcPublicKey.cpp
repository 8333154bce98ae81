/*
 * Verifies ECDSA signatures and encodes the public half of a key, using a curve it owns as a clone
 * and a point held by value. verify() takes its EVP_PKEY from the m_evp cache, filled on first use
 * from that curve and point, so assignment drops the cached key when it replaces them. No method
 * sets m_curve to null, which is why the getters use it unchecked.
 */
#include "Toolbox/crypto/ec/CEcPublicKey.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "Toolbox/crypto/ec/CEcCurveBase.h"
#include "Toolbox/crypto/ec/EcSupport.h"

namespace Algos
{

CEcPublicKey::CEcPublicKey(const CEcCurveBase& curve, const CEcPoint& point)
    : m_curve(curve.clone()), m_point(point), m_reserved(64, 32)
{
}

// The cache is not copied; the new object builds its own EVP_PKEY on first use.
CEcPublicKey::CEcPublicKey(const CEcPublicKey& other)
    : m_curve(other.m_curve->clone()), m_point(other.m_point), m_reserved(other.m_reserved)
{
}

CEcPublicKey& CEcPublicKey::operator=(const CEcPublicKey& other)
{
    // Without this test, self-assignment would clone a curve that has just been deleted.
    if (this != &other)
    {
        m_evp.drop();
        delete m_curve;
        m_curve = other.m_curve->clone();
        m_point = other.m_point;
        m_reserved = other.m_reserved;
    }
    return *this;
}

CEcPublicKey::~CEcPublicKey()
{
    m_evp.drop();
    delete m_curve;
}

const ByteArray& CEcPublicKey::getP() const
{
    return m_curve->getP();
}

const ByteArray& CEcPublicKey::getA() const
{
    return m_curve->getA();
}

const ByteArray& CEcPublicKey::getB() const
{
    return m_curve->getB();
}

const ByteArray& CEcPublicKey::getG() const
{
    return m_curve->getG();
}

const ByteArray& CEcPublicKey::getN() const
{
    return m_curve->getN();
}

const ByteArray& CEcPublicKey::getH() const
{
    return m_curve->getH();
}

bool CEcPublicKey::verify(const ByteArray& hash, const ByteArray& r, const ByteArray& s) const
{
    EVP_PKEY* key = evpKey();
    if (key == nullptr)
    {
        ERR_clear_error();
        return false;
    }
    const int c = m_curve->getFieldLength();
    // Shorter values pass, but longer ones fail even if the extra bytes are zeros: with a 256-bit
    // prime c is 32, so a 33-byte r is refused.
    if (r.getLength() > c || s.getLength() > c)
        return false;
    return ecsupport::ecdsaVerify(key, hash, r.getData(), r.getLength(), s.getData(), s.getLength());
}

bool CEcPublicKey::isValid() const
{
    return ecsupport::pointOnCurve(*m_curve, m_point.serialize());
}

long CEcPublicKey::getPublicPointAsn1Encoding(ByteArray& out) const
{
    out.empty();
    out << m_point.getAsn1Encoding();
    return out.getLength();
}

long CEcPublicKey::getParametersAsn1Encoding(ByteArray& out) const
{
    return ecsupport::parametersEncoding(*m_curve, out);
}

} // namespace Algos
