#ifndef ALGOS_PRIMETABLE_H
#define ALGOS_PRIMETABLE_H

#include <cstdint>

namespace Algos
{

class BigInteger;

// The process-wide table of the 3511 primes from 2 to 32719, completed once
// on first use (thread-safe), with the primes grouped into products below
// 2^64 so that a big number's residues need one pass per group.
class PrimeTable
{
public:
    static constexpr unsigned SIZE = 3511;
    static constexpr unsigned LAST = 32719;

    static const unsigned* get();
    // Residues of n's magnitude modulo every table prime, into out[SIZE].
    static void residues(const BigInteger& n, unsigned* out);
    // True when one of the first count table primes divides n's magnitude.
    static bool hasFactor(const BigInteger& n, unsigned count = SIZE);
};

} // namespace Algos

#endif
