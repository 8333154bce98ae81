#ifndef ALGOS_CECPOINT_H
#define ALGOS_CECPOINT_H

#include "Toolbox/crypto/ByteArray.h"

namespace Algos
{

// Affine point of an elliptic curve, coordinates big-endian.
class CEcPoint
{
public:
    CEcPoint();
    CEcPoint(const ByteArray& x, const ByteArray& y);
    CEcPoint(const CEcPoint& other);
    CEcPoint& operator=(const CEcPoint& other);
    ~CEcPoint();

    // X alone when xOnly is set, else 0x04 || X || Y; returns out's length.
    long serialize(ByteArray& out, bool xOnly) const;
    ByteArray serialize() const;
    // DER OCTET STRING holding 0x04 || X || Y (the CKA_EC_POINT form).
    ByteArray getAsn1Encoding() const;
    // Coordinates compared as numbers.
    bool isEqual(const CEcPoint& other) const;

    const ByteArray& getX() const { return m_x; }
    const ByteArray& getY() const { return m_y; }

private:
    ByteArray m_x;
    ByteArray m_y;
};

} // namespace Algos

#endif
