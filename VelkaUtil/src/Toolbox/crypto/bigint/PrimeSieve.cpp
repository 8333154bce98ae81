/*
 * Walks the progression first + i step and hands out the members left unstruck by the table
 * primes. The constructor sieves one window; NextCandidate scans it and, once it is used up, moves
 * m_first beyond it and sieves the next. m_first and m_next together hold the position of the
 * walk, so a finished walk cannot be restarted. With a nonzero delta, x is also struck when a
 * table prime divides (x - delta) / 2.
 */
#include "Toolbox/crypto/bigint/PrimeSieve.h"

#include "Toolbox/crypto/bigint/PrimeTable.h"

namespace Algos
{

namespace
{

const unsigned WINDOW = 32768;

void tableResidues(const BigInteger& x, std::vector<unsigned>& out)
{
    out.resize(PrimeTable::SIZE);
    // residues() works on the magnitude, so for -7 it would give 2 modulo 5, where the sieve needs
    // 3.
    if (!x.IsNegative())
    {
        PrimeTable::residues(x, out.data());
        return;
    }
    const unsigned* primes = PrimeTable::get();
    for (unsigned i = 0; i < PrimeTable::SIZE; ++i)
        out[i] = x.Modulo(primes[i]);
}

} // namespace

PrimeSieve::PrimeSieve(const BigInteger& first, const BigInteger& last, const BigInteger& step, int delta)
    : m_first(first), m_last(last), m_step(step), m_delta(delta), m_next(0)
{
    DoSieve();
}

void PrimeSieve::SieveSingle(std::vector<bool>& sieve, unsigned p, const BigInteger& first,
                             const BigInteger& step, unsigned stepInv, unsigned firstModP)
{
    // Zero is no inverse modulo a prime. When p divides step, the candidates share one residue and
    // no single position can be solved for.
    if (stepInv == 0)
        return;
    // Smallest j with first + j step divisible by p. For first 7, step 2, p 5 the inverse is 3, so
    // j = 3 * (5 - 2) % 5 = 4, and 7 + 4 * 2 = 15.
    std::uint64_t j = static_cast<std::uint64_t>(stepInv) * (p - firstModP) % p;
    // Keep p itself when it is the candidate that would be struck.
    if (!first.IsNegative() && first.WordCount() <= 1)
    {
        std::uint64_t x = first.getWords()[0];
        bool hitsP;
        if (step.WordCount() <= 2)
        {
            std::uint64_t t =
                static_cast<std::uint64_t>(step.getWords()[0]) |
                (step.WordCount() == 2 ? static_cast<std::uint64_t>(step.getWords()[1]) << 32 : 0);
            unsigned __int128 v = static_cast<unsigned __int128>(j) * t + x;
            hitsP = v == p;
        }
        else
        {
            // A step above 64 bits overshoots p at once, so p can be hit at j = 0 alone.
            hitsP = j == 0 && x == p;
        }
        if (hitsP)
            j += p;
    }
    for (; j < sieve.size(); j += p)
        sieve[j] = true;
}

void PrimeSieve::DoSieve()
{
    if (m_step.IsNegative() || !m_step || m_first > m_last)
    {
        m_sieve.clear(); // nothing to walk
        return;
    }
    BigInteger span = m_last.Minus(m_first).DividedBy(m_step);
    ++span;
    // The bit count is tested first because the low word of a longer span would be a truncated
    // count.
    unsigned size = span.BitCount() > 16 ? WINDOW : static_cast<unsigned>(span.getWords()[0]);
    if (size > WINDOW)
        size = WINDOW;
    m_sieve.assign(size, false);

    const unsigned* primes = PrimeTable::get();
    std::vector<unsigned> firstRes;
    tableResidues(m_first, firstRes);
    if (m_delta == 0)
    {
        for (unsigned i = 0; i < PrimeTable::SIZE; ++i)
            SieveSingle(m_sieve, primes[i], m_first, m_step, m_step.InverseMod(primes[i]), firstRes[i]);
        return;
    }
    // Candidate i has (x - delta) / 2 = q + i halfStep, a second progression over the same
    // indices. This needs first - delta and step to be even.
    BigInteger q = m_delta > 0 ? m_first.Minus(BigInteger(static_cast<unsigned>(m_delta)))
                               : m_first.Plus(BigInteger(0u - static_cast<unsigned>(m_delta)));
    q >>= 1;
    BigInteger halfStep = m_step >> 1;
    std::vector<unsigned> qRes;
    tableResidues(q, qRes);
    for (unsigned i = 0; i < PrimeTable::SIZE; ++i)
    {
        unsigned p = primes[i];
        unsigned s = m_step.InverseMod(p);
        SieveSingle(m_sieve, p, m_first, m_step, s, firstRes[i]);
        // 2s inverts step / 2: for step 6 and p 5, s is 1 and 3 * 2 = 6 leaves 1.
        SieveSingle(m_sieve, p, q, halfStep, static_cast<unsigned>(2ull * s % p), qRes[i]);
    }
}

bool PrimeSieve::NextCandidate(BigInteger& x)
{
    for (;;)
    {
        if (m_sieve.empty())
            return false;
        unsigned i = m_next;
        while (i < m_sieve.size() && m_sieve[i])
            ++i;
        if (i < m_sieve.size())
        {
            x = m_first.Plus(m_step.Times(i));
            m_next = i + 1;
            return true;
        }
        // The next window starts one step after the last position of this one, so no candidate is
        // skipped or repeated.
        m_first += m_step.Times(static_cast<unsigned>(m_sieve.size()));
        if (m_first > m_last)
            return false;
        m_next = 0;
        DoSieve();
    }
}

} // namespace Algos
