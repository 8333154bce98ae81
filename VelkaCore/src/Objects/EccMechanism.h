#ifndef VELKA_ECCMECHANISM_H
#define VELKA_ECCMECHANISM_H

#include "Objects/ObjectTypes.h"
#include "Toolbox/CBuffer.h"

#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/ec/CEcCurveParts.h"

class CHash;
class CKey;

// What the elliptic-curve private and public key objects share: the staged
// ECDSA input (the digest of the data, or the data itself up to a block)
// and the reading of their software key's curve.
namespace EccMechanism
{

CBuffer toBuffer(const Algos::ByteArray& bytes);

// CKA_EC_POINT of a raw point: the DER OCTET STRING around it; empty when
// it cannot be encoded.
CBuffer pointAttribute(const CBuffer& rawPoint);
// The raw point of a CKA_EC_POINT value: the content of its DER OCTET
// STRING, else an odd-length value starting with 04 as it is, else empty.
void rawPoint(const CBuffer& attribute, CBuffer& point);

// Replaces digest with the one of an ECDSA mechanism, started (none for
// CKM_ECDSA); the mechanisms take no parameter.
unsigned int startDigest(const _MECHANISM_PARAM& mechanism, CHash*& digest);
// Digests the input, or holds it in work while it fits in one of the key's blocks.
unsigned int update(CKey& key, CHash* digest, CBuffer& work, unsigned char* data, unsigned int length);
// work becomes the block to sign or verify: the digest's hash over the
// data, or what it held followed by the data.
void finalInput(CHash* digest, unsigned char* data, unsigned int length, CBuffer& work);

// Field size in bytes of the key's curve, 0 without key or curve.
template <typename Key> unsigned int fieldLength(const Key* key)
{
    if (key == nullptr || key->getKey().getCurve() == nullptr)
        return 0;
    return static_cast<unsigned int>(key->getKey().getCurve()->getFieldLength());
}

// out becomes the curve value get reads from the key, empty without a key.
inline void domainValue(const Algos::CEcCurveParts* key,
                        long (Algos::CEcCurveParts::*get)(Algos::ByteArray&) const, CBuffer& out)
{
    out.Empty();
    if (key == nullptr)
        return;
    Algos::ByteArray value;
    (key->*get)(value);
    out = toBuffer(value);
}

// The key's DER ECParameters (explicit form), empty without a key.
template <typename Key> void parametersAsn1Encoding(const Key* key, CBuffer& params)
{
    params.Empty();
    if (key == nullptr)
        return;
    Algos::ByteArray encoding;
    if (key->getParametersAsn1Encoding(encoding) > 0)
        params = toBuffer(encoding);
}

} // namespace EccMechanism

#endif
