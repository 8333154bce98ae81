#ifndef ALGOS_NUMERRANDOM_H
#define ALGOS_NUMERRANDOM_H

#include <cstdint>

#include "Toolbox/crypto/random/Random.h"

namespace Algos
{

// Deterministic generator: three linear congruential generators behind a
// 97-entry shuffle table. Every new object yields the same byte stream.
class NumerRandom : public Random
{
public:
    NumerRandom();
    ~NumerRandom() override;

    void init() override;
    void reset() override;
    unsigned char getByte() override;

private:
    void reseed();

    std::uint64_t m_count;
    std::int64_t m_seed;
    std::int64_t m_x1;
    std::int64_t m_x2;
    std::int64_t m_x3;
    long double m_table[97];
};

} // namespace Algos

#endif
