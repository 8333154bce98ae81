/*
 * Builds the prime table with a sieve of Eratosthenes and packs neighbouring primes into 64-bit
 * products. A big number is reduced once by a group's product, and the small remainder then yields
 * the residue for each prime of that group. Both queries share one immutable table, created on
 * first use.
 */
#include "Toolbox/crypto/bigint/PrimeTable.h"

#include <vector>

#include "Toolbox/crypto/bigint/BigInteger.h"
#include "Toolbox/crypto/bigint/Limbs.h"

namespace Algos
{

namespace
{

struct Table
{
    unsigned primes[PrimeTable::SIZE];
    // Group g covers primes [start[g], start[g + 1]) with product[g] < 2^64.
    std::vector<unsigned> start;
    std::vector<std::uint64_t> product;

    Table()
    {
        std::vector<bool> composite(PrimeTable::LAST + 1, false);
        unsigned count = 0;
        for (unsigned i = 2; i <= PrimeTable::LAST; ++i)
        {
            if (composite[i])
                continue;
            primes[count++] = i;
            // Smaller multiples were struck by smaller primes. i * i stays below 2^31 for i up to
            // 32719, so it cannot wrap.
            for (unsigned j = i * i; j <= PrimeTable::LAST; j += i)
                composite[j] = true;
        }
        for (unsigned i = 0; i < PrimeTable::SIZE;)
        {
            start.push_back(i);
            std::uint64_t prod = 1;
            // Dividing the limit by the next prime tests for overflow before multiplying. The
            // first group ends at 47, since multiplying by 53 would pass 2^64.
            while (i < PrimeTable::SIZE && prod <= ~static_cast<std::uint64_t>(0) / primes[i])
                prod *= primes[i++];
            product.push_back(prod);
        }
        // The closing entry gives the last group an end, so loops over groups stop at start.size()
        // - 1.
        start.push_back(PrimeTable::SIZE);
    }
};

const Table& table()
{
    static const Table t;
    return t;
}

} // namespace

const unsigned* PrimeTable::get()
{
    return table().primes;
}

void PrimeTable::residues(const BigInteger& n, unsigned* out)
{
    const Table& t = table();
    // Rounds 32-bit words up to 64-bit limbs. With an odd word count the word above must exist and
    // be zero.
    limbs::size nl = (n.WordCount() + 1) / 2;
    const limbs::limb* a = limbs::view(n.getWords());
    for (size_t g = 0; g + 1 < t.start.size(); ++g)
    {
        std::uint64_t r = limbs::mod_1(a, nl, t.product[g]);
        // Reducing by the product keeps residues of its factors: 100 modulo 30 is 10, and both 100
        // and 10 leave 1 modulo 3.
        for (unsigned i = t.start[g]; i < t.start[g + 1]; ++i)
            out[i] = static_cast<unsigned>(r % t.primes[i]);
    }
}

// A table prime counts as its own factor, so n = 7 gives true once count reaches 4; callers
// testing primality must handle small primes separately.
bool PrimeTable::hasFactor(const BigInteger& n, unsigned count)
{
    const Table& t = table();
    limbs::size nl = (n.WordCount() + 1) / 2;
    const limbs::limb* a = limbs::view(n.getWords());
    for (size_t g = 0; g + 1 < t.start.size() && t.start[g] < count; ++g)
    {
        std::uint64_t r = limbs::mod_1(a, nl, t.product[g]);
        // count may fall inside a group, whose product still includes later primes, so the index
        // is checked here as well.
        for (unsigned i = t.start[g]; i < t.start[g + 1] && i < count; ++i)
            if (r % t.primes[i] == 0)
                return true;
    }
    return false;
}

} // namespace Algos
