#ifndef ALGOS_CHMAC_H
#define ALGOS_CHMAC_H

#include "Toolbox/crypto/hash/HashBase.h"

namespace Algos
{

// HMAC (RFC 2104) over any digest, presented as a digest itself.
class CHMac : public CHash
{
public:
    // Takes ownership of hash.
    explicit CHMac(CHash* hash);
    // Uses hash without owning it.
    explicit CHMac(CHash& hash);
    ~CHMac() override;

    CHMac(const CHMac&) = delete;
    CHMac& operator=(const CHMac&) = delete;

    using CHash::compute;
    using CHash::insert;

    void reset(const unsigned char* key, long n);
    // A null key leaves the current state alone.
    void reset(const char* key);
    // Starts a message under the empty key.
    void reset() override;

    void insert(const unsigned char* p, long n) override;
    long compute(char* out) override;
    const char* getOID() const override;
    unsigned int getType() const override;
    long blockSize() const override;
    long size() const override;
    void transform(unsigned int* state, unsigned int* block) override;

private:
    CHash* m_hash;
    bool m_ownsHash;
    unsigned char* m_innerPad;
    unsigned char* m_outerPad;
    long m_blockSize;
};

} // namespace Algos

#endif
