#ifndef ALGOS_CECPRIVATEKEY_H
#define ALGOS_CECPRIVATEKEY_H

#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/ec/CEcKeyCache.h"

namespace Algos
{

class CEcCurveBase;
class CEcPoint;

// Curve, public point and private scalar of an elliptic-curve private key.
class CEcPrivateKey
{
public:
    // Takes ownership of curve and point.
    CEcPrivateKey(CEcCurveBase* curve, CEcPoint* point, const ByteArray& scalar);
    CEcPrivateKey(const CEcPrivateKey& other);
    CEcPrivateKey(CEcPrivateKey&& other) noexcept;
    CEcPrivateKey& operator=(const CEcPrivateKey& other);
    virtual ~CEcPrivateKey();

    virtual const ByteArray& getP() const;
    virtual const ByteArray& getA() const;
    virtual const ByteArray& getB() const;
    virtual const ByteArray& getG() const;
    virtual const ByteArray& getN() const;
    virtual const ByteArray& getH() const;

    const CEcCurveBase* getCurve() const { return m_curve; }
    const CEcPoint* getPoint() const { return m_point; }
    const ByteArray& getScalar() const { return m_scalar; }

    // ECDSA: r and s, each the curve's field length; false on failure.
    bool sign(const ByteArray& hash, ByteArray& r, ByteArray& s) const;
    // Checks an r || s signature of two equal halves.
    bool verify(const ByteArray& hash, const ByteArray& signature) const;
    // ECDH without key derivation: the X coordinate of d * peer, or null.
    ByteArray* deriveSharedSecret(const CEcPoint& peer) const;
    // Whether the public point lies on the curve.
    bool isValid() const;
    long getPublicPointAsn1Encoding(ByteArray& out) const;
    long getParametersAsn1Encoding(ByteArray& out) const;

private:
    EVP_PKEY* evpKey() const { return m_evp.get(m_curve, m_point, &m_scalar); }

    CEcCurveBase* m_curve;
    CEcPoint* m_point;
    ByteArray m_scalar;
    CEcKeyCache m_evp;
};

} // namespace Algos

#endif
