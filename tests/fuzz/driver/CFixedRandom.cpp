// The legacy RAND_METHOD hook is the one way to replace the generator the
// providers draw from; it is test code only.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "CFixedRandom.h"

#include <openssl/rand.h>

#include <cstdint>

#include "Toolbox/crypto/random/Random.h"

namespace
{

const uint64_t kHostStart = 0x5645'4C4B'4148'4F53ULL;
const uint64_t kCardStart = 0x5645'4C4B'4341'5244ULL;
uint64_t g_host = kHostStart;
uint64_t g_card = kCardStart;
int g_cardSide = 0;

uint64_t next(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

int fill(unsigned char* out, int length)
{
    uint64_t& state = g_cardSide > 0 ? g_card : g_host;
    for (int i = 0; i < length; i += 8)
    {
        uint64_t word = next(state);
        for (int j = 0; j < 8 && i + j < length; ++j, word >>= 8)
            out[i + j] = static_cast<unsigned char>(word);
    }
    return 1;
}

int seed(const void*, int)
{
    return 1;
}

int add(const void*, int, double)
{
    return 1;
}

int status()
{
    return 1;
}

const RAND_METHOD kMethod = {seed, fill, nullptr, add, fill, status};

// The toolbox's default pool stirs in the clocks; under fuzzing its bytes
// come from the same fixed streams.
class CFixedAlgosRandom : public Algos::Random
{
public:
    unsigned char getByte() override
    {
        unsigned char b = 0;
        fill(&b, 1);
        return b;
    }
    void getBlock(unsigned char* buffer, unsigned long length) override
    {
        fill(buffer, static_cast<int>(length));
    }
};

Algos::Random* makeFixed()
{
    return new CFixedAlgosRandom();
}

} // namespace

void CFixedRandom::install()
{
    RAND_set_rand_method(&kMethod);
    Algos::Random::setDefaultFactory(makeFixed);
    restart();
}

void CFixedRandom::restart()
{
    g_host = kHostStart;
    g_card = kCardStart;
}

CFixedRandom::CardSide::CardSide()
{
    ++g_cardSide;
}

CFixedRandom::CardSide::~CardSide()
{
    --g_cardSide;
}
