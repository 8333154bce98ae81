#ifndef ALGOS_SHA256_H
#define ALGOS_SHA256_H

#include "Toolbox/crypto/hash/HashBase.h"

namespace Algos
{

// SHA-256 (FIPS 180-4) on the base buffering, big-endian words and length.
class SHA256 : public CHash
{
public:
    SHA256();
    ~SHA256() override;

    using CHash::compute;
    using CHash::insert;

    const char* getOID() const override;
    unsigned int getType() const override;
    long size() const override;
    void reset() override;
    void insert(const unsigned char* p, long n) override;
    long compute(char* out) override;
    void transform(unsigned int* state, unsigned int* block) override;

    static void longReverse(unsigned int* words, int byteCount);

    // The 64 round constants, shared with the accelerated compression.
    static const unsigned int K[64];

private:
    void compressBlocks(const unsigned char* data, unsigned long blocks);
};

} // namespace Algos

#endif
