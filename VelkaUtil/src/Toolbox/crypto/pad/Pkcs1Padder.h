#ifndef ALGOS_PKCS1PADDER_H
#define ALGOS_PKCS1PADDER_H

#include "Toolbox/crypto/pad/Padder.h"

namespace Algos
{

// PKCS#1 v1.5 block types 1 (signatures, 0xFF fill) and 2 (encryption,
// random non-zero fill).
class Pkcs1Padder : public Padder
{
public:
    explicit Pkcs1Padder(char blockType);
    Pkcs1Padder(const Pkcs1Padder& other);
    Pkcs1Padder& operator=(const Pkcs1Padder& other);
    ~Pkcs1Padder() override;

    using Padder::insert;
    using Padder::remove;
    long insert(const ByteArray& data, ByteArray& out, long length) override;
    // Accepts a block of either type, whatever type this padder was made with.
    long remove(const ByteArray& block, ByteArray& out) override;

    // Like remove, but only a block of type 1 is taken: a signature is never
    // an encryption block.
    long removeSignatureBlock(const ByteArray& block, ByteArray& out) const;

    char getBlockType() const { return m_blockType; }

private:
    long removeBlock(const ByteArray& block, ByteArray& out, bool acceptType2) const;

    char m_blockType;
};

} // namespace Algos

#endif
