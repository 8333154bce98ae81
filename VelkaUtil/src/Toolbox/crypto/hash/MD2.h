#ifndef ALGOS_MD2_H
#define ALGOS_MD2_H

#include "Toolbox/crypto/hash/HashBase.h"

namespace Algos
{

// The 256-byte substitution table of MD2 (RFC 1319).
extern const unsigned char permutation[256];

// MD2 (RFC 1319): 16-byte blocks, its own buffering and checksum.
class MD2 : public CHash
{
public:
    MD2();
    ~MD2() override;

    using CHash::compute;
    using CHash::insert;

    ByteArray getState() const override;
    const char* getOID() const override;
    unsigned int getType() const override;
    long blockSize() const override;
    void reset() override;
    void insert(const unsigned char* p, long n) override;
    long compute(char* out) override;
    void transform(unsigned int* state, unsigned int* block) override;

private:
    void processBlock(const unsigned char* block);

    unsigned char m_input[16];
    unsigned char m_x[16];
    unsigned char m_checksum[16];
    unsigned int m_count;
};

} // namespace Algos

#endif
