#ifndef ALGOS_CALLOCATIONFAILURE_H
#define ALGOS_CALLOCATIONFAILURE_H

#include "Toolbox/crypto/exceptions/CWQException.h"

namespace Algos
{

// The only library failure that carries a text.
class CAllocationFailure : public CWQException
{
public:
    CAllocationFailure() : CWQException("allocation failure") {}
    ~CAllocationFailure() override = default;
};

} // namespace Algos

#endif
