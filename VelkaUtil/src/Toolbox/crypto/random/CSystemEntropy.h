#ifndef ALGOS_CSYSTEMENTROPY_H
#define ALGOS_CSYSTEMENTROPY_H

#include "Toolbox/crypto/random/IEntropySource.h"

namespace Algos
{

// The kernel's cryptographic random source (getrandom).
class CSystemEntropy : public IEntropySource
{
public:
    bool getEntropy(unsigned char* out, std::size_t n) override;

    static CSystemEntropy& getInstance();
};

} // namespace Algos

#endif
