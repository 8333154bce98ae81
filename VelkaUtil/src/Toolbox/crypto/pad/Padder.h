#ifndef ALGOS_PADDER_H
#define ALGOS_PADDER_H

#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/exceptions/CPadderException.h"

namespace Algos
{

// Turns a message into a block of the modulus length before the raw RSA
// operation and takes it back out afterwards.
class Padder
{
public:
    class CInvalidDataSize : public CPadderException
    {
    public:
        CInvalidDataSize() = default;
        ~CInvalidDataSize() override = default;
    };
    class CInvalidDataValue : public CPadderException
    {
    public:
        CInvalidDataValue() = default;
        ~CInvalidDataValue() override = default;
    };

    Padder() = default;
    virtual ~Padder();

    // One-result forms: a new array filled by the two-array forms below.
    virtual ByteArray insert(const ByteArray& data, long length);
    virtual ByteArray remove(const ByteArray& block);

    // Pads data to a block of length bytes in out; 0 when nothing was made.
    virtual long insert(const ByteArray& data, ByteArray& out, long length) = 0;
    // Puts the message of block into out; returns its length.
    virtual long remove(const ByteArray& block, ByteArray& out) = 0;
    // In-place forms: the buffer is replaced only when a result was made.
    virtual long pad(ByteArray& buffer, long length);
    virtual long unpad(ByteArray& buffer);

protected:
    Padder(const Padder&) = default;
    Padder& operator=(const Padder&) = default;
};

} // namespace Algos

#endif
