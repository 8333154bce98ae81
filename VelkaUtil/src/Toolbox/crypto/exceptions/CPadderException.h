#ifndef ALGOS_CPADDEREXCEPTION_H
#define ALGOS_CPADDEREXCEPTION_H

#include "Toolbox/crypto/exceptions/CCryptoException.h"

namespace Algos
{

// Grouping class; never thrown itself.
class CPadderException : public CCryptoException
{
public:
    CPadderException() = default;
    ~CPadderException() override = default;
};

} // namespace Algos

#endif
