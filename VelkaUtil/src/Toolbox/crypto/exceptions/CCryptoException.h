#ifndef ALGOS_CCRYPTOEXCEPTION_H
#define ALGOS_CCRYPTOEXCEPTION_H

#include "Toolbox/crypto/exceptions/CWQException.h"

namespace Algos
{

// Grouping class; never thrown itself.
class CCryptoException : public CWQException
{
public:
    CCryptoException() = default;
    ~CCryptoException() override = default;
};

} // namespace Algos

#endif
