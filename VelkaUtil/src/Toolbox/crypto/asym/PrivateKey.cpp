/*
 * Passes the size in bits to Key and adds no state.
 */
#include "Toolbox/crypto/asym/PrivateKey.h"

namespace Algos
{

PrivateKey::PrivateKey(long sizeBits) : Key(sizeBits) {}

PrivateKey::~PrivateKey() {}

} // namespace Algos
