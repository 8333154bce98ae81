#ifndef ALGOS_HASHBASE_H
#define ALGOS_HASHBASE_H

#include "Toolbox/crypto/ByteArray.h"

namespace Algos
{

// Base of every message digest, and the 64-byte-block driver with the
// little-endian Merkle-Damgard padding that MD4, MD5 and RIPEMD share.
class CHash
{
public:
    CHash();
    virtual ~CHash();

    virtual ByteArray getState() const;
    virtual const char* getOID() const = 0;
    virtual unsigned int getType() const = 0;
    virtual long blockSize() const;
    virtual long size() const;
    virtual void reset();
    virtual void insert(const unsigned char* p, long n);
    virtual long compute(char* out);
    // Compression of one block given as sixteen host-order words.
    virtual void transform(unsigned int* state, unsigned int* block) = 0;

    void insert(const char* s);
    void insert(const ByteArray& a);
    long compute(ByteArray& a);

    long process(const char* in, long n, char* out);
    long process(const unsigned char* in, long n, unsigned char* out);
    long process(const unsigned char* in, long n, ByteArray& out);
    long process(const ByteArray& in, ByteArray& out);

    ByteArray getBaseState() const;

    // A new digest object for the dotted object identifier, or null.
    static CHash* getInstance(const char* oid);

protected:
    CHash(const CHash&) = default;
    CHash& operator=(const CHash&) = default;

    // Adds 8n bits to the 64-bit count; returns the bytes already buffered.
    unsigned int addBitCount(long n);

    alignas(16) unsigned char m_block[128];
    alignas(16) union
    {
        unsigned int w32[16];
        unsigned long long w64[8];
    } m_state;
    unsigned int m_countLow;
    unsigned int m_countHigh;
};

} // namespace Algos

#endif
