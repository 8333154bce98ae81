#ifndef ALGOS_CKEYEXCEPTION_H
#define ALGOS_CKEYEXCEPTION_H

#include "Toolbox/crypto/exceptions/CCryptoException.h"

namespace Algos
{

// Grouping class; never thrown itself.
class CKeyException : public CCryptoException
{
public:
    CKeyException() = default;
    ~CKeyException() override = default;
};

} // namespace Algos

#endif
