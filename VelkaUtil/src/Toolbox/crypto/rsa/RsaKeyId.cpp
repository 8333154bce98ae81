/*
 * Derives the RSA key identifier and the zero-stripped length used to check input sizes.
 */
#include "Toolbox/crypto/rsa/RsaKeyId.h"

#include "Toolbox/crypto/bigint/BigInteger.h"
#include "Toolbox/crypto/hash/SHA1.h"

namespace Algos
{

ByteArray rsaKeyId(const BigInteger& n)
{
    const ByteArray encoded = n.GetSignedValue();
    ByteArray id(64, 32);
    SHA1 sha;
    sha.process(encoded, id);
    return id;
}

long significantLength(const ByteArray& data)
{
    long i = 0;
    const long n = data.getLength();
    const unsigned char* p = data.getData();
    // 00 00 01 02 gives 2; empty or all-zero data gives 0.
    while (i < n && p[i] == 0)
        ++i;
    return n - i;
}

} // namespace Algos
