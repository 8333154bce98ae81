#ifndef ALGOS_RSAPUBLICKEY_H
#define ALGOS_RSAPUBLICKEY_H

#include "Toolbox/crypto/asym/PublicKey.h"
#include "Toolbox/crypto/bigint/BigInteger.h"

namespace Algos
{

// RSA public key (n, e).
class RSAPublicKey : public PublicKey
{
public:
    explicit RSAPublicKey(long size);
    RSAPublicKey(const BigInteger& n, const BigInteger& e);
    RSAPublicKey(const RSAPublicKey& other);
    ~RSAPublicKey() override;

    CryptoString getType() const override;
    const char* getAlgorithm() const override;
    ByteArray getID() const override;
    // True when signature^e mod n equals data as a number.
    bool verify(const ByteArray& data, const ByteArray& signature) const override;
    // Raw public operation; out is minimal big-endian.
    long recover(const ByteArray& signature, ByteArray& out) const override;
    PublicKey* clone() const override;

    BigInteger process(const BigInteger& x) const;

    BigInteger n;
    BigInteger e;
    unsigned int modulusBits;
};

} // namespace Algos

#endif
