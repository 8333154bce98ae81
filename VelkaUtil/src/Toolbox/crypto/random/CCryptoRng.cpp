/*
 * Mixes the current time into libcrypto's shared generator on construction, then hands requests
 * straight to RAND_bytes.
 */
#include "Toolbox/crypto/random/CCryptoRng.h"

#include <ctime>
#include <openssl/rand.h>

namespace Algos
{

CCryptoRng::CCryptoRng()
{
    std::time_t t = std::time(nullptr);
    RAND_seed(&t, sizeof(t));
}

int CCryptoRng::generate(unsigned char* buffer, int length)
{
    return RAND_bytes(buffer, length);
}

} // namespace Algos
