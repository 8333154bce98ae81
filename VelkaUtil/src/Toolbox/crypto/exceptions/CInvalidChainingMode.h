#ifndef ALGOS_CINVALIDCHAININGMODE_H
#define ALGOS_CINVALIDCHAININGMODE_H

#include "Toolbox/crypto/exceptions/CCryptoException.h"

namespace Algos
{

// A block cipher was asked for a chaining mode it does not implement.
class CInvalidChainingMode : public CCryptoException
{
public:
    CInvalidChainingMode() = default;
    ~CInvalidChainingMode() override = default;
};

} // namespace Algos

#endif
