#ifndef ALGOS_LIMBCONVERT_H
#define ALGOS_LIMBCONVERT_H

// Moves a big integer's magnitude into a limb array of fixed length and back.

#include <vector>

#include "Toolbox/crypto/CMemoryWipe.h"
#include "Toolbox/crypto/bigint/BigInteger.h"
#include "Toolbox/crypto/bigint/Limbs.h"

namespace Algos
{
namespace limbs
{

// Low n limbs of v's magnitude (v must fit).
inline void load(limb* out, const BigInteger& v, size n)
{
    zero(out, n);
    unsigned wc = v.WordCount();
    const std::uint32_t* w = v.getWords();
    for (unsigned i = 0; i < wc && i / 2 < n; ++i)
        out[i / 2] |= static_cast<std::uint64_t>(w[i]) << (32 * (i % 2));
}

inline BigInteger store(const limb* a, size n)
{
    std::vector<unsigned char> bytes(n * 8);
    for (size i = 0; i < n; ++i)
        for (unsigned j = 0; j < 8; ++j)
            bytes[bytes.size() - 1 - (i * 8 + j)] = static_cast<unsigned char>(a[i] >> (8 * j));
    BigInteger r(bytes.data(), static_cast<unsigned>(bytes.size()));
    CMemoryWipe::wipe(bytes.data(), bytes.size());
    return r;
}

} // namespace limbs
} // namespace Algos

#endif
