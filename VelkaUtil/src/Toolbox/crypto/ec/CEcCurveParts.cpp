/*
 * Answers domain-parameter queries for a key class that supplies only its curve, through
 * getPartsCurve(). Each getter asks for that curve anew and keeps no state, and copyOut overwrites
 * the caller's array, so the result does not depend on the curve living on.
 */
#include "Toolbox/crypto/ec/CEcCurveParts.h"

#include "Toolbox/crypto/ec/CEcCurveBase.h"

namespace Algos
{

namespace
{

long copyOut(const ByteArray& value, ByteArray& out)
{
    out = value;
    return out.getLength();
}

} // namespace

CEcCurveParts::~CEcCurveParts() {}

long CEcCurveParts::getP(ByteArray& out) const
{
    return copyOut(getPartsCurve().getP(), out);
}

long CEcCurveParts::getA(ByteArray& out) const
{
    return copyOut(getPartsCurve().getA(), out);
}

long CEcCurveParts::getB(ByteArray& out) const
{
    return copyOut(getPartsCurve().getB(), out);
}

long CEcCurveParts::getG(ByteArray& out) const
{
    return copyOut(getPartsCurve().getG(), out);
}

long CEcCurveParts::getN(ByteArray& out) const
{
    return copyOut(getPartsCurve().getN(), out);
}

long CEcCurveParts::getH(ByteArray& out) const
{
    return copyOut(getPartsCurve().getH(), out);
}

} // namespace Algos
