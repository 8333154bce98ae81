/*
 * Declares the streaming SHA-1 digest: insert may be called repeatedly, and compute then ends the
 * message and writes 20 bytes. The using declarations keep base overloads visible that the
 * overrides would otherwise hide.
 */
#ifndef ALGOS_SHA1_H
#define ALGOS_SHA1_H

#include "Toolbox/crypto/hash/HashBase.h"

namespace Algos
{

// SHA-1 (FIPS 180-4): the base buffering with big-endian words and length.
class SHA1 : public CHash
{
public:
    SHA1();
    ~SHA1() override;

    using CHash::compute;
    using CHash::insert;

    const char* getOID() const override;
    unsigned int getType() const override;
    long size() const override;
    void insert(const unsigned char* p, long n) override;
    long compute(char* out) override;
    void transform(unsigned int* state, unsigned int* block) override;

    static void longReverse(unsigned int* words, int byteCount);

private:
    void compressBlocks(const unsigned char* data, unsigned long blocks);
};

} // namespace Algos

#endif
