#ifndef ALGOS_SECRETKEY64_H
#define ALGOS_SECRETKEY64_H

#include "Toolbox/crypto/cipher/BlockSecretKey.h"

namespace Algos
{

// ECB and CBC over a cipher with 8-byte blocks.
class SecretKey64 : public BlockSecretKey<SecretKey64, 8>
{
public:
    ~SecretKey64() override;

    // One block; in and out may be the same memory.
    virtual void process64(const char* in, char* out, bool encrypt) const = 0;

protected:
    explicit SecretKey64(long sizeBits);

    // Runs whole blocks in ECB or CBC once the checks have passed; a cipher
    // with a faster multi-block path overrides it.
    virtual void runBlocks(const unsigned char* in, long n, unsigned char* out, bool encrypt) const;

private:
    friend class BlockSecretKey<SecretKey64, 8>;
};

} // namespace Algos

#endif
