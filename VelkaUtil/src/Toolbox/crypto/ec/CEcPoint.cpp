/*
 * Holds an affine point as two byte arrays and turns it into the encodings the key classes pass to
 * libcrypto helpers. The DER form wraps the raw form from serialize(), and both write the
 * coordinates at their stored length, without padding.
 */
#include "Toolbox/crypto/ec/CEcPoint.h"

#include "Toolbox/crypto/ec/EcSupport.h"

namespace Algos
{

CEcPoint::CEcPoint() : m_x(64, 32), m_y(64, 32) {}

CEcPoint::CEcPoint(const ByteArray& x, const ByteArray& y) : m_x(x), m_y(y) {}

CEcPoint::CEcPoint(const CEcPoint& other) : m_x(other.m_x), m_y(other.m_y) {}

CEcPoint& CEcPoint::operator=(const CEcPoint& other)
{
    m_x = other.m_x;
    m_y = other.m_y;
    return *this;
}

CEcPoint::~CEcPoint() {}

long CEcPoint::serialize(ByteArray& out, bool xOnly) const
{
    out.empty();
    if (!xOnly)
        out << (unsigned char)0x04;
    out << m_x;
    if (!xOnly)
        out << m_y;
    return out.getLength();
}

ByteArray CEcPoint::serialize() const
{
    // With 32-byte coordinates this comes to 65: the 0x04 byte, then X and Y.
    ByteArray out(m_x.getLength() + m_y.getLength() + 1, 32);
    serialize(out, false);
    return out;
}

ByteArray CEcPoint::getAsn1Encoding() const
{
    const ByteArray raw = serialize();
    return ecsupport::octetString(raw.getData(), raw.getLength());
}

bool CEcPoint::isEqual(const CEcPoint& other) const
{
    return ecsupport::sameNumber(m_x, other.m_x) && ecsupport::sameNumber(m_y, other.m_y);
}

} // namespace Algos
