#ifndef ALGOS_SECRETKEY128_H
#define ALGOS_SECRETKEY128_H

#include "Toolbox/crypto/cipher/BlockSecretKey.h"

namespace Algos
{

// ECB and CBC over a cipher with 16-byte blocks.
class SecretKey128 : public BlockSecretKey<SecretKey128, 16>
{
public:
    ~SecretKey128() override;

    // One block; in and out may be the same memory.
    virtual void process128(const char* in, char* out, bool encrypt) const = 0;

protected:
    explicit SecretKey128(long sizeBits);

    // Runs whole blocks in ECB or CBC once the checks have passed; a cipher
    // with a faster multi-block path overrides it.
    virtual void runBlocks(const unsigned char* in, long n, unsigned char* out, bool encrypt) const;

private:
    friend class BlockSecretKey<SecretKey128, 16>;
};

} // namespace Algos

#endif
