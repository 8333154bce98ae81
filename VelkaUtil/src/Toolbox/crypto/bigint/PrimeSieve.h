#ifndef ALGOS_PRIMESIEVE_H
#define ALGOS_PRIMESIEVE_H

#include <vector>

#include "Toolbox/crypto/bigint/BigInteger.h"

namespace Algos
{

// Candidates first + i step up to last that no table prime divides, sieved
// in windows of at most 32768. Requires step > 0 and first <= last.
class PrimeSieve
{
public:
    PrimeSieve(const BigInteger& first, const BigInteger& last, const BigInteger& step, int delta = 0);

    bool NextCandidate(BigInteger& x);

    static void SieveSingle(std::vector<bool>& sieve, unsigned p, const BigInteger& first,
                            const BigInteger& step, unsigned stepInv, unsigned firstModP);

private:
    void DoSieve();

    BigInteger m_first;
    BigInteger m_last;
    BigInteger m_step;
    int m_delta;
    unsigned m_next;
    std::vector<bool> m_sieve;
};

} // namespace Algos

#endif
