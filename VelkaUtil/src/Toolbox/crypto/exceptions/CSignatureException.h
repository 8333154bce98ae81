#ifndef ALGOS_CSIGNATUREEXCEPTION_H
#define ALGOS_CSIGNATUREEXCEPTION_H

#include "Toolbox/crypto/exceptions/CCryptoException.h"

namespace Algos
{

// Grouping class; never thrown itself.
class CSignatureException : public CCryptoException
{
public:
    CSignatureException() = default;
    ~CSignatureException() override = default;
};

} // namespace Algos

#endif
