/*
 * Declares a CHash subclass that supplies its identifiers, a 20-byte size and the block
 * compression, and inherits the rest.
 */
#ifndef ALGOS_RIPEMD160_H
#define ALGOS_RIPEMD160_H

#include "Toolbox/crypto/hash/HashBase.h"

namespace Algos
{

// RIPEMD-160 on the base block driver.
class RIPEMD160 : public CHash
{
public:
    RIPEMD160();
    ~RIPEMD160() override;

    const char* getOID() const override;
    unsigned int getType() const override;
    long size() const override;
    void transform(unsigned int* state, unsigned int* block) override;
};

} // namespace Algos

#endif
