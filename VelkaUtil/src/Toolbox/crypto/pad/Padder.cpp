/*
 * Builds the one-result and in-place forms on the two-array insert and remove that a derived class
 * supplies.
 */
#include "Toolbox/crypto/pad/Padder.h"

namespace Algos
{

Padder::~Padder() {}

ByteArray Padder::insert(const ByteArray& data, long length)
{
    ByteArray out(length, 32);
    insert(data, out, length);
    return out;
}

ByteArray Padder::remove(const ByteArray& block)
{
    ByteArray out(block.getLength(), 32);
    remove(block, out);
    return out;
}

long Padder::pad(ByteArray& buffer, long length)
{
    // A separate result keeps buffer intact when insert returns 0 or throws; unpad works likewise.
    ByteArray result(length, 32);
    const long n = insert(buffer, result, length);
    if (n == 0)
        return 0;
    buffer = result;
    return n;
}

long Padder::unpad(ByteArray& buffer)
{
    ByteArray result(buffer.getLength(), 32);
    const long n = remove(buffer, result);
    if (n == 0)
        return 0;
    buffer = result;
    return n;
}

} // namespace Algos
