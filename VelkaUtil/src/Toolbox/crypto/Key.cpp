/*
 * Supplies the base key's defaults and a rounding helper, where unit 0 leaves the size alone and
 * 13 by 8 gives 16.
 */
#include "Toolbox/crypto/Key.h"

namespace Algos
{

Key::Key(long sizeBits) : m_size(sizeBits), m_initialized(false) {}

Key::~Key() = default;

const char* Key::getAlgorithm() const
{
    return nullptr;
}

ByteArray Key::getID() const
{
    return ByteArray(64, 32);
}

long Key::roundSize(long size, unsigned char unit)
{
    if (unit == 0)
        return size;
    long rest = size % unit;
    return rest == 0 ? size : size + (unit - rest);
}

} // namespace Algos
