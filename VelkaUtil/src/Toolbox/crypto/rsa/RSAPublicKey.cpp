/*
 * Performs the raw RSA public operation x^e mod n and builds verification and recovery on it, with
 * no padding handled here. A key becomes usable through the constructor taking n and e, which
 * marks it initialized; without that, the operations throw.
 */
#include "Toolbox/crypto/rsa/RSAPublicKey.h"

#include "Toolbox/crypto/exceptions/CInvalidDataValue.h"
#include "Toolbox/crypto/rsa/RsaKeyId.h"

namespace Algos
{

RSAPublicKey::RSAPublicKey(long size) : PublicKey(size), modulusBits(0) {}

RSAPublicKey::RSAPublicKey(const BigInteger& n_, const BigInteger& e_)
    : PublicKey(0), n(n_), e(e_), modulusBits(n_.BitCount())
{
    // The size is in bits; recover and verify divide it by 8 to get the modulus length in bytes.
    setSize(roundSize(modulusBits, 8));
    setInitialized(true);
}

RSAPublicKey::RSAPublicKey(const RSAPublicKey& other)
    : PublicKey(other), n(other.n), e(other.e), modulusBits(other.modulusBits)
{
}

RSAPublicKey::~RSAPublicKey() {}

CryptoString RSAPublicKey::getType() const
{
    return CryptoString("RSA");
}

const char* RSAPublicKey::getAlgorithm() const
{
    return "1.2.840.113549.1.1.1";
}

ByteArray RSAPublicKey::getID() const
{
    if (!isInitialized())
        return ByteArray(64, 32);
    return rsaKeyId(n);
}

BigInteger RSAPublicKey::process(const BigInteger& x) const
{
    if (!isInitialized())
        throw Key::CKeyNotInitialized();
    // x must be below n, so a signature that is too large makes verify throw rather than return
    // false.
    if (x.Compare(n) >= 0)
        throw CInvalidDataValue();
    return BigInteger::a_exp_b_mod_c(x, e, n);
}

long RSAPublicKey::recover(const ByteArray& signature, ByteArray& out) const
{
    if (!isInitialized())
        throw Key::CKeyNotInitialized();
    // Leading zero bytes are not counted, so a zero-padded signature longer than the modulus still
    // passes.
    if (significantLength(signature) > getSize() / 8)
        throw Key::CInvalidDataSize();
    const BigInteger y = process(BigInteger(signature));
    y.GetBytes(out);
    return out.getLength();
}

bool RSAPublicKey::verify(const ByteArray& data, const ByteArray& signature) const
{
    if (data.getLength() > getSize() / 8)
        throw Key::CInvalidDataSize();
    const BigInteger y = process(BigInteger(signature));
    return y.Compare(BigInteger(data)) == 0;
}

PublicKey* RSAPublicKey::clone() const
{
    return new RSAPublicKey(*this);
}

} // namespace Algos
