/*
 * Joins the base template's chaining code to the virtual process128, so a derived cipher need only
 * transform single 16-byte blocks.
 */
#include "Toolbox/crypto/cipher/SecretKey128.h"

namespace Algos
{

SecretKey128::SecretKey128(long sizeBits) : BlockSecretKey(sizeBits) {}

SecretKey128::~SecretKey128() = default;

void SecretKey128::runBlocks(const unsigned char* in, long n, unsigned char* out, bool encrypt) const
{
    chainBlocks(in, n, out, encrypt,
                [this](const char* src, char* dst, bool forward) { process128(src, dst, forward); });
}

} // namespace Algos
