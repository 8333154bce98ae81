#ifndef ALGOS_CINVALIDDATASIZE_H
#define ALGOS_CINVALIDDATASIZE_H

#include "Toolbox/crypto/exceptions/CKeyException.h"

namespace Algos
{

// Listed by callers next to the other size errors; the library never throws it.
class CInvalidDataSize : public CKeyException
{
public:
    CInvalidDataSize() = default;
    ~CInvalidDataSize() override = default;
};

} // namespace Algos

#endif
