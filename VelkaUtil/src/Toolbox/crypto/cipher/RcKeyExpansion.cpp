#include "cipher/RcKeyExpansion.h"

#include "CMemoryWipe.h"

namespace Algos {

namespace {

const unsigned int P32 = 0xB7E15163u;
const unsigned int Q32 = 0x9E3779B9u;

inline unsigned int rotl(unsigned int x, unsigned int n)
{
    n &= 31;
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

} // namespace

void RcKeyExpansion::expand(unsigned int* s, int t, const unsigned char* key, long n)
{
    unsigned int l[64] = {};
    long c = n > 0 ? (n + 3) / 4 : 1;
    for (long i = n - 1; i >= 0; --i)
        l[i / 4] = (l[i / 4] << 8) + key[i];
    s[0] = P32;
    for (int i = 1; i < t; ++i)
        s[i] = s[i - 1] + Q32;
    unsigned int a = 0, b = 0;
    long i = 0, j = 0;
    long steps = 3 * (t > c ? t : c);
    for (long k = 0; k < steps; ++k) {
        a = s[i] = rotl(s[i] + a + b, 3);
        b = l[j] = rotl(l[j] + a + b, a + b);
        i = (i + 1) % t;
        j = (j + 1) % c;
    }
    CMemoryWipe::wipe(l, sizeof(l));
}

} // namespace Algos
