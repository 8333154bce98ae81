#ifndef ALGOS_MD4_H
#define ALGOS_MD4_H

#include "Toolbox/crypto/hash/HashBase.h"

namespace Algos
{

// MD4 (RFC 1320) on the base block driver.
class MD4 : public CHash
{
public:
    MD4();
    ~MD4() override;

    const char* getOID() const override;
    unsigned int getType() const override;
    void transform(unsigned int* state, unsigned int* block) override;
};

} // namespace Algos

#endif
