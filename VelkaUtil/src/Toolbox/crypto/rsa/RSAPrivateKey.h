#ifndef ALGOS_RSAPRIVATEKEY_H
#define ALGOS_RSAPRIVATEKEY_H

#include "Toolbox/crypto/asym/PrivateKey.h"
#include "Toolbox/crypto/bigint/BigInteger.h"

namespace Algos
{

// RSA private key in exponent form (n, d) or CRT form (p, q, e and the
// derived parts). The components are public: key export reads them.
class RSAPrivateKey : public PrivateKey
{
public:
    explicit RSAPrivateKey(long size);
    RSAPrivateKey(const BigInteger& n, const BigInteger& d);
    RSAPrivateKey(const BigInteger& p, const BigInteger& q, const BigInteger& e);
    RSAPrivateKey(const RSAPrivateKey& other);
    ~RSAPrivateKey() override;

    CryptoString getType() const override;
    const char* getAlgorithm() const override;
    // SHA-1 of n in its signed big-endian form.
    ByteArray getID() const override;
    // Raw private operation; out is minimal big-endian.
    long sign(const ByteArray& data, ByteArray& out) const override;
    BigInteger process(const BigInteger& x) const override;
    PublicKey* getPublicKey() const override;
    PrivateKey* clone() const override;

    // True when the CRT parts are present.
    bool isCrt() const;

    BigInteger n;
    BigInteger d;
    BigInteger e;
    BigInteger p;
    BigInteger q;
    BigInteger dP;
    BigInteger dQ;
    BigInteger qInv;
    unsigned int modulusBits;
};

} // namespace Algos

#endif
