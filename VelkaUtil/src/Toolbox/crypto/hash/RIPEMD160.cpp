/*
 * Compresses sixteen words into the five-word RIPEMD-160 state. Two lines of 80 steps start from
 * the same state and run independently, with separate word orders, shifts and constants, until the
 * final sums cross them.
 */
#include "Toolbox/crypto/hash/RIPEMD160.h"

#include "Toolbox/crypto/hash/HashBytes.h"
#include "Toolbox/crypto/hash/RipemdTables.h"

namespace Algos
{

namespace
{

const char kOid[] = "1.3.36.3.2.1";
const unsigned int K[5] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xA953FD4Eu};
const unsigned int KP[5] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x7A6D76E9u, 0x00000000u};

} // namespace

RIPEMD160::RIPEMD160() = default;
RIPEMD160::~RIPEMD160() = default;

const char* RIPEMD160::getOID() const
{
    return kOid;
}
unsigned int RIPEMD160::getType() const
{
    return 0x524D3136u;
}
long RIPEMD160::size() const
{
    return 20;
}

void RIPEMD160::transform(unsigned int* state, unsigned int* x)
{
    typedef RipemdTables T;
    unsigned int a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    unsigned int ap = a, bp = b, cp = c, dp = d, ep = e;
#pragma GCC unroll 80
    for (int j = 0; j < 80; ++j)
    {
        int round = j >> 4;
        unsigned int t = HashBytes::rotl(a + T::f(round, b, c, d) + x[T::R[j]] + K[round], T::S[j]) + e;
        a = e;
        e = d;
        d = HashBytes::rotl(c, 10);
        c = b;
        b = t;
        // This line takes the functions in reverse: at j = 20 round is 1, so it uses function 3.
        // ep is added after the rotation, not before.
        t = HashBytes::rotl(ap + T::f(4 - round, bp, cp, dp) + x[T::RP[j]] + KP[round], T::SP[j]) + ep;
        ap = ep;
        ep = dp;
        dp = HashBytes::rotl(cp, 10);
        cp = bp;
        bp = t;
    }
    // The new first word waits in t, because state[4] still needs the old state[0].
    unsigned int t = state[1] + c + dp;
    state[1] = state[2] + d + ep;
    state[2] = state[3] + e + ap;
    state[3] = state[4] + a + bp;
    state[4] = state[0] + b + cp;
    state[0] = t;
}

} // namespace Algos
