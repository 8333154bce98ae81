/*
 * Fills a buffer from getrandom, looping until the full count has arrived, through one shared
 * instance built on first use.
 */
#include "Toolbox/crypto/random/CSystemEntropy.h"

#include <cerrno>
#include <sys/random.h>

namespace Algos
{

bool CSystemEntropy::getEntropy(unsigned char* out, std::size_t n)
{
    while (n > 0)
    {
        ssize_t got = getrandom(out, n, 0);
        if (got < 0)
        {
            // A signal that interrupts the call is no failure, so the call is repeated.
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return false;
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

CSystemEntropy& CSystemEntropy::getInstance()
{
    static CSystemEntropy instance;
    return instance;
}

} // namespace Algos
