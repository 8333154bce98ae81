#ifndef ALGOS_ECCPRIVATEKEY_H
#define ALGOS_ECCPRIVATEKEY_H

#include "Toolbox/crypto/asym/PrivateKey.h"
#include "Toolbox/crypto/ec/CEcPrivateKey.h"

namespace Algos
{

class CEcCurveBase;

// Elliptic-curve private key: ECDSA signatures r || s of twice the curve's
// field length.
class ECCPrivateKey : public PrivateKey
{
public:
    // Clones the curve; the public point is scalar * G.
    ECCPrivateKey(const CEcCurveBase& curve, const ByteArray& scalar);
    ECCPrivateKey(const ECCPrivateKey& other);
    ~ECCPrivateKey() override;

    // A new key with a random scalar on curve, or null.
    static ECCPrivateKey* generateKeyPair(const CEcCurveBase* curve);

    CryptoString getType() const override;
    // ECDSA of the hash as given; out = r || s. Throws Key::CInvalidDataSize
    // when signing fails.
    long sign(const ByteArray& hash, ByteArray& out) const override;
    BigInteger process(const BigInteger& x) const override;
    PublicKey* getPublicKey() const override;
    PrivateKey* clone() const override;

    virtual long getP(ByteArray& out) const;
    virtual long getA(ByteArray& out) const;
    virtual long getB(ByteArray& out) const;
    virtual long getG(ByteArray& out) const;
    virtual long getN(ByteArray& out) const;
    virtual long getH(ByteArray& out) const;

    // ECDSA; r and s untouched on failure.
    bool sign(const ByteArray& hash, ByteArray& r, ByteArray& s) const;
    bool validateDomainParametersAndPrivateKey() const;
    long getParametersAsn1Encoding(ByteArray& out) const;
    long getPublicPointAsn1Encoding(ByteArray& out) const;

    const CEcPrivateKey& getKey() const { return m_key; }
    const ByteArray& getScalar() const { return m_key.getScalar(); }

private:
    explicit ECCPrivateKey(CEcPrivateKey&& generated);

    CEcPrivateKey m_key;
};

} // namespace Algos

#endif
