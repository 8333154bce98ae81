#ifndef ALGOS_RSAKEYID_H
#define ALGOS_RSAKEYID_H

#include "Toolbox/crypto/ByteArray.h"

namespace Algos
{

class BigInteger;

// Key identifier of an RSA key: SHA-1 of the modulus as a signed big-endian
// number (a leading 0x00 when its top bit is set).
ByteArray rsaKeyId(const BigInteger& n);

// Length of a byte string without its leading zero bytes.
long significantLength(const ByteArray& data);

} // namespace Algos

#endif
