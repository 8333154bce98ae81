#include "CardModule/CPkcs1Block.h"

#include <cstring>

namespace
{
const size_t kMinimumPadding = 8;
const size_t kOverhead = 3 + kMinimumPadding;

// All ones when the value is zero, else zero.
size_t zeroMask(size_t value)
{
    return ((value | (0 - value)) >> (sizeof(size_t) * 8 - 1)) - 1;
}
} // namespace

bool CPkcs1Block::type1(const unsigned char* data, size_t dataLength, unsigned char* out, size_t length)
{
    if (out == nullptr || length < kOverhead || dataLength > length - kOverhead ||
        (dataLength != 0 && data == nullptr))
        return false;
    const size_t padding = length - 3 - dataLength;
    out[0] = 0x00;
    out[1] = 0x01;
    std::memset(out + 2, 0xFF, padding);
    out[2 + padding] = 0x00;
    if (dataLength != 0)
        std::memcpy(out + 3 + padding, data, dataLength);
    return true;
}

size_t CPkcs1Block::type2MessageOffset(const unsigned char* block, size_t length)
{
    if (block == nullptr || length < kOverhead)
        return 0;
    // Every byte is looked at whatever the block holds: the time says
    // nothing about where the separator is or whether the block is good.
    size_t good = zeroMask(block[0]) & zeroMask(static_cast<size_t>(block[1] ^ 0x02));
    size_t separator = 0;
    size_t found = 0;
    for (size_t i = 2; i < length; ++i)
    {
        const size_t isZero = zeroMask(block[i]);
        separator |= i & isZero & ~found;
        found |= isZero;
    }
    // The separator after at least eight padding bytes.
    good &= found & ~zeroMask((separator - 2) >> 3);
    return (separator + 1) & good;
}
