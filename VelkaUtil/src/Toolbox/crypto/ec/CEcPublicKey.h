#ifndef ALGOS_CECPUBLICKEY_H
#define ALGOS_CECPUBLICKEY_H

#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/ec/CEcKeyCache.h"
#include "Toolbox/crypto/ec/CEcPoint.h"

namespace Algos
{

class CEcCurveBase;

// Curve and point of an elliptic-curve public key.
class CEcPublicKey
{
public:
    // Clones the curve and copies the point.
    CEcPublicKey(const CEcCurveBase& curve, const CEcPoint& point);
    CEcPublicKey(const CEcPublicKey& other);
    CEcPublicKey& operator=(const CEcPublicKey& other);
    virtual ~CEcPublicKey();

    virtual const ByteArray& getP() const;
    virtual const ByteArray& getA() const;
    virtual const ByteArray& getB() const;
    virtual const ByteArray& getG() const;
    virtual const ByteArray& getN() const;
    virtual const ByteArray& getH() const;

    const CEcCurveBase* getCurve() const { return m_curve; }
    const CEcPoint& getPoint() const { return m_point; }

    // ECDSA verification; r and s are right-aligned into the field length.
    bool verify(const ByteArray& hash, const ByteArray& r, const ByteArray& s) const;
    bool isValid() const;
    long getPublicPointAsn1Encoding(ByteArray& out) const;
    long getParametersAsn1Encoding(ByteArray& out) const;

private:
    EVP_PKEY* evpKey() const { return m_evp.get(m_curve, &m_point, nullptr); }

    CEcCurveBase* m_curve;
    CEcPoint m_point;
    ByteArray m_reserved;
    CEcKeyCache m_evp;
};

} // namespace Algos

#endif
