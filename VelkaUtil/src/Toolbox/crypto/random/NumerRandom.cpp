/*
 * Produces a repeatable byte stream from three linear congruential generators: the third picks a
 * table slot, whose value is used and then replaced from the first two. reseed sets all three from
 * m_seed and refills the table, and getByte calls it whenever m_seed is negative.
 */
#include "Toolbox/crypto/random/NumerRandom.h"

namespace Algos
{

namespace
{

const std::int64_t M1 = 259200, A1 = 7141, C1 = 54773;
const std::int64_t M2 = 134456, A2 = 8121, C2 = 28411;
const std::int64_t M3 = 243000, A3 = 4561, C3 = 51349;
const long double R1 = 1.0L / M1, R2 = 1.0L / M2;
const std::uint64_t RESEED_PERIOD = 2000000;
const std::int64_t START_SEED = -0x4E554D52;

} // namespace

NumerRandom::NumerRandom() : m_count(0), m_seed(START_SEED), m_x1(0), m_x2(0), m_x3(0)
{
    reseed();
}

NumerRandom::~NumerRandom() {}

void NumerRandom::reseed()
{
    std::int64_t s = m_seed < 0 ? -m_seed : m_seed;
    m_x1 = (C1 + s) % M1;
    m_x1 = (A1 * m_x1 + C1) % M1;
    m_x2 = m_x1 % M2;
    m_x1 = (A1 * m_x1 + C1) % M1;
    m_x3 = m_x1 % M3;
    for (int j = 0; j < 97; ++j)
    {
        m_x1 = (A1 * m_x1 + C1) % M1;
        m_x2 = (A2 * m_x2 + C2) % M2;
        m_table[j] = (m_x1 + m_x2 * R2) * R1;
    }
    // A positive seed marks the table as ready, so getByte does not reseed on its next call.
    m_seed = 1;
}

void NumerRandom::init()
{
    m_x1 = m_x2 = m_x3 = 0;
    m_count = 0;
    m_seed = -1;
    reseed();
}

void NumerRandom::reset()
{
    reseed();
}

unsigned char NumerRandom::getByte()
{
    if (m_seed < 0)
        reseed();
    m_x1 = (A1 * m_x1 + C1) % M1;
    m_x2 = (A2 * m_x2 + C2) % M2;
    m_x3 = (A3 * m_x3 + C3) % M3;
    // m_x3 stays below M3, so j lies in 0 to 96: 121500 gives 48.
    int j = static_cast<int>((97 * m_x3) / M3);
    long double e = m_table[j];
    m_table[j] = (m_x1 + m_x2 * R2) * R1;
    if (++m_count >= RESEED_PERIOD)
    {
        m_count = 0;
        // Subtracting from -1 keeps the seed negative even when e is 0, which makes the next
        // getByte reseed.
        m_seed = -1 - static_cast<std::int64_t>(e * 2147483646.0L);
    }
    return static_cast<unsigned char>(static_cast<std::uint64_t>(e * 65536.0L) % 256);
}

} // namespace Algos
