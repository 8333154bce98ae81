#ifndef ALGOS_SHA512_H
#define ALGOS_SHA512_H

#include "Toolbox/crypto/hash/HashBase.h"

namespace Algos
{

// SHA-512 and SHA-384 (FIPS 180-4) over 128-byte blocks and a 128-bit count.
class SHA512 : public CHash
{
public:
    enum SHA512_mode
    {
        MODE_SHA384 = 0,
        MODE_SHA512 = 1
    };

    explicit SHA512(SHA512_mode mode);
    ~SHA512() override;

    using CHash::compute;
    using CHash::insert;

    void setMode(SHA512_mode mode);

    const char* getOID() const override;
    unsigned int getType() const override;
    long blockSize() const override;
    long size() const override;
    void reset() override;
    void insert(const unsigned char* p, long n) override;
    long compute(char* out) override;
    // Compresses the object's own block buffer, whatever the arguments.
    void transform(unsigned int* state, unsigned int* block) override;

    static void longLongReverse(unsigned long long* words, int byteCount);

private:
    void compressBlocks(const unsigned char* data, unsigned long blocks);

    unsigned long long m_bitsHigh;
    unsigned long long m_bitsLow;
    SHA512_mode m_mode;
};

} // namespace Algos

#endif
