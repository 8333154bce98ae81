#include "pad/Padder.h"

namespace Algos {

Padder::~Padder()
{
}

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

} // namespace Algos
