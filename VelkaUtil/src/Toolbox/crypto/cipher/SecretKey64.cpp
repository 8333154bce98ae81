/*
 * Gives the base template's chaining code a callback into process64, through which a cipher such
 * as RC5 supplies its 8-byte block step.
 */
#include "Toolbox/crypto/cipher/SecretKey64.h"

namespace Algos
{

SecretKey64::SecretKey64(long sizeBits) : BlockSecretKey(sizeBits) {}

SecretKey64::~SecretKey64() = default;

void SecretKey64::runBlocks(const unsigned char* in, long n, unsigned char* out, bool encrypt) const
{
    chainBlocks(in, n, out, encrypt,
                [this](const char* src, char* dst, bool forward) { process64(src, dst, forward); });
}

} // namespace Algos
