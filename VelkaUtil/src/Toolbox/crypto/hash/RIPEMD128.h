#ifndef ALGOS_RIPEMD128_H
#define ALGOS_RIPEMD128_H

#include "Toolbox/crypto/hash/HashBase.h"

namespace Algos
{

// RIPEMD-128 on the base block driver; the digest is the first 16 state bytes.
class RIPEMD128 : public CHash
{
public:
    RIPEMD128();
    ~RIPEMD128() override;

    const char* getOID() const override;
    unsigned int getType() const override;
    void transform(unsigned int* state, unsigned int* block) override;
};

} // namespace Algos

#endif
