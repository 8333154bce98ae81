/*
 * The public half likewise stores nothing beyond what Key holds.
 */
#include "Toolbox/crypto/asym/PublicKey.h"

namespace Algos
{

PublicKey::PublicKey(long sizeBits) : Key(sizeBits) {}

PublicKey::~PublicKey() {}

} // namespace Algos
