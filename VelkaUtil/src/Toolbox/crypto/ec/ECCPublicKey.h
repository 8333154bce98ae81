#ifndef ALGOS_ECCPUBLICKEY_H
#define ALGOS_ECCPUBLICKEY_H

#include "Toolbox/crypto/asym/PublicKey.h"
#include "Toolbox/crypto/ec/CEcPublicKey.h"

namespace Algos
{

class CEcCurveBase;
class CEcPoint;

// Elliptic-curve public key: ECDSA verification of (r, s).
class ECCPublicKey : public PublicKey
{
public:
    // Clones the curve and copies the point.
    ECCPublicKey(const CEcCurveBase& curve, const CEcPoint& point);
    ECCPublicKey(const ECCPublicKey& other);
    ~ECCPublicKey() override;

    CryptoString getType() const override;
    // The generic interface has no ECDSA form: always false.
    bool verify(const ByteArray& data, const ByteArray& signature) const override;
    // Always 0.
    long recover(const ByteArray& signature, ByteArray& out) const override;
    PublicKey* clone() const override;

    virtual long getP(ByteArray& out) const;
    virtual long getA(ByteArray& out) const;
    virtual long getB(ByteArray& out) const;
    virtual long getG(ByteArray& out) const;
    virtual long getN(ByteArray& out) const;
    virtual long getH(ByteArray& out) const;

    bool verify(const ByteArray& hash, const ByteArray& r, const ByteArray& s) const;
    bool validateDomainParametersAndPublicKey() const;
    long getParametersAsn1Encoding(ByteArray& out) const;
    long getPublicPointAsn1Encoding(ByteArray& out) const;

    const CEcPublicKey& getKey() const { return m_key; }

private:
    CEcPublicKey m_key;
};

} // namespace Algos

#endif
