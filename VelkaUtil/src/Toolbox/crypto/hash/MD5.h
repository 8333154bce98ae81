#ifndef ALGOS_MD5_H
#define ALGOS_MD5_H

#include "Toolbox/crypto/hash/HashBase.h"

namespace Algos
{

// MD5 (RFC 1321) on the base block driver.
class MD5 : public CHash
{
public:
    MD5();
    ~MD5() override;

    const char* getOID() const override;
    unsigned int getType() const override;
    void transform(unsigned int* state, unsigned int* block) override;
};

} // namespace Algos

#endif
