/*
 * Derives bits, ranged integers and blocks from getByte, the one call a subclass must supply, and
 * chooses which subclass to build. The numeric tag is tested first, so a default factory never
 * replaces the deterministic generator.
 */
#include "Toolbox/crypto/random/Random.h"

#include <atomic>

#include "Toolbox/crypto/exceptions/CInvalidDataValue.h"
#include "Toolbox/crypto/random/NumerRandom.h"
#include "Toolbox/crypto/random/StackRandom.h"

namespace Algos
{

Random::~Random() {}

void Random::init() {}
void Random::mix() {}
void Random::reset() {}
void Random::final() {}

// Folds the byte down to its parity, so all eight bits count: 0x13 has three bits set and gives 1.
int Random::getBit()
{
    unsigned v = getByte();
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return static_cast<int>(v & 1);
}

unsigned short Random::getShort(unsigned short min, unsigned short max)
{
    // An empty range would divide by zero.
    if (max <= min)
        throw CInvalidDataValue();
    std::int32_t b1 = getByte();
    std::int32_t b2 = getByte();
    std::int32_t v = b1 * 256 + b2;
    std::int32_t range = static_cast<std::int32_t>(max) - static_cast<std::int32_t>(min);
    // Bytes 4 and 210 make v 1234, so a range of 10 to 20 yields 10 + 4 = 14.
    return static_cast<unsigned short>(min + v % range);
}

std::uint64_t Random::getLong(std::uint64_t min, std::uint64_t max)
{
    if (max <= min)
        throw CInvalidDataValue();
    std::uint32_t b1 = getByte(), b2 = getByte(), b3 = getByte(), b4 = getByte();
    std::uint32_t v32 = (b1 * 256 + b2) + (b3 * 256 + b4) * 65536u;
    // The 32-bit value is sign-extended before the modulo: 0x80000000 becomes 0xFFFFFFFF80000000.
    // Dropping this would change the values drawn from a replayed stream.
    std::uint64_t v = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v32)));
    return min + v % (max - min);
}

void Random::getBlock(unsigned char* buffer, unsigned long length)
{
    for (unsigned long i = 0; i < length; ++i)
        buffer[i] = getByte();
}

namespace
{
std::atomic<Random::Factory> g_defaultFactory{nullptr};
}

Random* Random::getInstance(std::uint64_t tag)
{
    if (tag == NUMERIC_TAG)
        return new NumerRandom();
    // Loading once keeps a concurrent setDefaultFactory from putting null between the test and the
    // call.
    const Factory factory = g_defaultFactory.load();
    return factory != nullptr ? factory() : new StackRandom();
}

void Random::setDefaultFactory(Factory factory)
{
    g_defaultFactory.store(factory);
}

} // namespace Algos
