#ifndef ALGOS_CKEYNOTINITIALIZED_H
#define ALGOS_CKEYNOTINITIALIZED_H

#include "Toolbox/crypto/exceptions/CKeyException.h"

namespace Algos
{

// A key pair or RSA cipher was used without the key it needs.
class CKeyNotInitialized : public CKeyException
{
public:
    CKeyNotInitialized() = default;
    ~CKeyNotInitialized() override = default;
};

} // namespace Algos

#endif
