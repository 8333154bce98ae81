#ifndef ALGOS_ECSUPPORT_H
#define ALGOS_ECSUPPORT_H

#include "Toolbox/crypto/OpenSslTypes.h"

#include "Toolbox/crypto/ByteArray.h"

namespace Algos
{

class CEcCurveBase;

// libcrypto glue of the elliptic-curve classes. Every operation builds its
// libcrypto objects afresh from the byte values the classes keep.
namespace ecsupport
{

// Unsigned big-endian values compared as numbers (leading zeros ignored).
bool sameNumber(const ByteArray& a, const ByteArray& b);

// DER OCTET STRING around the given bytes.
ByteArray octetString(const unsigned char* p, long n);
// True when the input is exactly one DER OCTET STRING; its contents go to out.
bool parseOctetString(const unsigned char* p, long n, ByteArray& out);

// The curve as a libcrypto group (no curve name, explicit encoding), or null.
EC_GROUP* buildGroup(const CEcCurveBase& curve);

// An EVP key on the curve: domain parameters, and the public point
// (encoded octets) and private scalar when given. Null on failure.
EVP_PKEY* buildKey(const CEcCurveBase& curve, const unsigned char* point, long pointLength,
                   const ByteArray* scalar);

// ECDSA over hash with key; r and s go out left-filled to c bytes each.
bool ecdsaSign(EVP_PKEY* key, const ByteArray& hash, int c, ByteArray& r, ByteArray& s);
// ECDSA verification of (r, s) given as unsigned big-endian numbers.
bool ecdsaVerify(EVP_PKEY* key, const ByteArray& hash, const unsigned char* r, long rLength,
                 const unsigned char* s, long sLength);
// DER ECParameters of the curve in explicit form; 0 on failure.
long parametersEncoding(const CEcCurveBase& curve, ByteArray& out);
// True when the curve builds and the encoded point lies on it.
bool pointOnCurve(const CEcCurveBase& curve, const ByteArray& encodedPoint);

// The uncompressed encoding of point on group, or an empty array.
ByteArray encodePoint(const EC_GROUP* group, const EC_POINT* point);

} // namespace ecsupport
} // namespace Algos

#endif
