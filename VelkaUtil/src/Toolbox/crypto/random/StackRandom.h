#ifndef ALGOS_STACKRANDOM_H
#define ALGOS_STACKRANDOM_H

#include <cstdint>

#include "Toolbox/crypto/hash/MD5.h"
#include "Toolbox/crypto/random/Random.h"

namespace Algos
{

class IEntropySource;

// The library's default random source: a 16-byte pool stirred with fresh
// operating-system entropy and the clocks, hashed with MD5 into 16-byte
// output blocks. A failure of the entropy source throws CCryptoException;
// an empty or oversized getShort/getLong range throws CInvalidDataValue.
class StackRandom : public Random
{
public:
    StackRandom();
    // Draws its fresh entropy from source, which must outlive the object.
    explicit StackRandom(IEntropySource& source);
    ~StackRandom() override;

    StackRandom(const StackRandom&) = delete;
    StackRandom& operator=(const StackRandom&) = delete;

    void mix() override;
    void reset() override;
    void final() override;
    unsigned char getByte() override;
    // A value in [min, max); needs 1 <= max - min <= 2^32 - 1.
    unsigned short getShort(unsigned short min, unsigned short max) override;
    std::uint64_t getLong(std::uint64_t min, std::uint64_t max) override;
    std::uint64_t makeWord(std::uint64_t min, std::uint64_t max);

    // Numerical Recipes' pseudo-DES hash (psdes) of the seed.
    static std::uint64_t subrand(std::int64_t seed);
    // Hashes the bytes and adds the digest into the pool.
    long append(const unsigned char* bytes, long length);

    const unsigned char* getPool() const { return m_pool; }
    const unsigned char* getOutputBlock() const { return m_block; }
    unsigned getUnreadCount() const { return m_unread; }

private:
    void construct();
    void fresh(unsigned char* out, unsigned long n);
    void digest(const unsigned char* in, long n, unsigned char* out);
    void wipe();

    unsigned char m_pool[16];
    unsigned char m_block[16];
    unsigned char m_unread;
    MD5 m_md5;
    IEntropySource* m_source;
};

} // namespace Algos

#endif
