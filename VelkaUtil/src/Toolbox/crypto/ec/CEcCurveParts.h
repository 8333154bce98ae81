#ifndef ALGOS_CECCURVEPARTS_H
#define ALGOS_CECCURVEPARTS_H

#include "Toolbox/crypto/ByteArray.h"

namespace Algos
{

class CEcCurveBase;

// The domain parameters of an elliptic-curve key's curve, each copied into
// out; the length copied is returned. Private and public keys alike.
class CEcCurveParts
{
public:
    virtual ~CEcCurveParts();

    virtual long getP(ByteArray& out) const;
    virtual long getA(ByteArray& out) const;
    virtual long getB(ByteArray& out) const;
    virtual long getG(ByteArray& out) const;
    virtual long getN(ByteArray& out) const;
    virtual long getH(ByteArray& out) const;

protected:
    // The curve the key is on.
    virtual const CEcCurveBase& getPartsCurve() const = 0;
};

} // namespace Algos

#endif
