#ifndef ALGOS_RANDOM_H
#define ALGOS_RANDOM_H

#include <cstdint>

namespace Algos
{

// Abstract source of random bytes for the whole library.
class Random
{
public:
    // Tag of the deterministic generator ("NUMR"); any other tag gives the
    // default entropy pool.
    static constexpr std::uint64_t NUMERIC_TAG = 0x4E554D52;

    virtual ~Random();

    virtual void init();
    virtual void mix();
    virtual void reset();
    virtual void final();
    virtual int getBit();
    virtual unsigned char getByte() = 0;
    // A value in [min, max); the range must not be empty.
    virtual unsigned short getShort(unsigned short min, unsigned short max);
    virtual std::uint64_t getLong(std::uint64_t min, std::uint64_t max);
    virtual void getBlock(unsigned char* buffer, unsigned long length);

    // New source for a tag; the caller owns it.
    static Random* getInstance(std::uint64_t tag);
    // What getInstance makes in place of the default pool, for harnesses
    // that replay recorded card sessions; null puts the pool back.
    typedef Random* (*Factory)();
    static void setDefaultFactory(Factory factory);
};

} // namespace Algos

#endif
