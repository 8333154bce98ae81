/*
 * Compresses sixteen words into the four-word RIPEMD-128 state. Two lines of 64 steps start from
 * the same state, use separate word orders, shifts and constants, and meet only in the final sums.
 */
#include "Toolbox/crypto/hash/RIPEMD128.h"

#include "Toolbox/crypto/hash/HashBytes.h"
#include "Toolbox/crypto/hash/RipemdTables.h"

namespace Algos
{

namespace
{

const char kOid[] = "1.3.36.3.2.2";
const unsigned int K[4] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu};
const unsigned int KP[4] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x00000000u};

} // namespace

RIPEMD128::RIPEMD128() = default;
RIPEMD128::~RIPEMD128() = default;

const char* RIPEMD128::getOID() const
{
    return kOid;
}
unsigned int RIPEMD128::getType() const
{
    return 0x524D3132u;
}

void RIPEMD128::transform(unsigned int* state, unsigned int* x)
{
    typedef RipemdTables T;
    unsigned int a = state[0], b = state[1], c = state[2], d = state[3];
    unsigned int ap = a, bp = b, cp = c, dp = d;
#pragma GCC unroll 64
    for (int j = 0; j < 64; ++j)
    {
        int round = j >> 4;
        unsigned int t = HashBytes::rotl(a + T::f(round, b, c, d) + x[T::R[j]] + K[round], T::S[j]);
        a = d;
        d = c;
        c = b;
        b = t;
        // The second line takes the functions in reverse: at j = 20 round is 1, so it uses
        // function 2.
        t = HashBytes::rotl(ap + T::f(3 - round, bp, cp, dp) + x[T::RP[j]] + KP[round], T::SP[j]);
        ap = dp;
        dp = cp;
        cp = bp;
        bp = t;
    }
    // t holds the new first word back, because state[3] still needs the old state[0].
    unsigned int t = state[1] + c + dp;
    state[1] = state[2] + d + ap;
    state[2] = state[3] + a + bp;
    state[3] = state[0] + b + cp;
    state[0] = t;
}

} // namespace Algos
