#ifndef ALGOS_CINVALIDDATAVALUE_H
#define ALGOS_CINVALIDDATAVALUE_H

#include "Toolbox/crypto/exceptions/CKeyException.h"

namespace Algos
{

// A value handed to a key operation is out of range (e.g. not below the modulus).
class CInvalidDataValue : public CKeyException
{
public:
    CInvalidDataValue() = default;
    ~CInvalidDataValue() override = default;
};

} // namespace Algos

#endif
