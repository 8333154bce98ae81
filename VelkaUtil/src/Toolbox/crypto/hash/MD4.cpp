/*
 * Compresses one block of sixteen 32-bit words into the four-word MD4 state. The 48 steps form
 * three rounds that differ in mixing function, word order, shifts and added constant. The class
 * supplies this compression and its identifiers and inherits the rest from CHash.
 */
#include "Toolbox/crypto/hash/MD4.h"

#include "Toolbox/crypto/hash/HashBytes.h"

namespace Algos
{

namespace
{

const char kOid[] = "1.2.840.113549.2.4";

inline unsigned int F(unsigned int x, unsigned int y, unsigned int z)
{
    // Takes the bit of y where x has a 1 and the bit of z where x has a 0, without needing a NOT.
    return z ^ (x & (y ^ z));
}
inline unsigned int G(unsigned int x, unsigned int y, unsigned int z)
{
    // Majority: a result bit is set when at least two of the three inputs have it set.
    return (x & y) | (x & z) | (y & z);
}
inline unsigned int H(unsigned int x, unsigned int y, unsigned int z)
{
    return x ^ y ^ z;
}

// Changes a alone. The calls rotate the names a, d, c, b instead of moving values, so after four
// steps the names are back where they began. The macro brings its own semicolon.
#define MD4_STEP(f, a, b, c, d, x, s, k) a = HashBytes::rotl(a + f(b, c, d) + (x) + (k), s);

} // namespace

MD4::MD4() = default;
MD4::~MD4() = default;

const char* MD4::getOID() const
{
    return kOid;
}
unsigned int MD4::getType() const
{
    return 0x4D443420u;
}

// The words are used as they arrive, so they must already be loaded in MD4's little-endian order;
// x itself is left unchanged.
void MD4::transform(unsigned int* state, unsigned int* x)
{
    unsigned int a = state[0], b = state[1], c = state[2], d = state[3];
    const unsigned int k1 = 0, k2 = 0x5A827999u, k3 = 0x6ED9EBA1u;

    MD4_STEP(F, a, b, c, d, x[0], 3, k1)
    MD4_STEP(F, d, a, b, c, x[1], 7, k1)
    MD4_STEP(F, c, d, a, b, x[2], 11, k1)
    MD4_STEP(F, b, c, d, a, x[3], 19, k1)
    MD4_STEP(F, a, b, c, d, x[4], 3, k1)
    MD4_STEP(F, d, a, b, c, x[5], 7, k1)
    MD4_STEP(F, c, d, a, b, x[6], 11, k1)
    MD4_STEP(F, b, c, d, a, x[7], 19, k1)
    MD4_STEP(F, a, b, c, d, x[8], 3, k1)
    MD4_STEP(F, d, a, b, c, x[9], 7, k1)
    MD4_STEP(F, c, d, a, b, x[10], 11, k1)
    MD4_STEP(F, b, c, d, a, x[11], 19, k1)
    MD4_STEP(F, a, b, c, d, x[12], 3, k1)
    MD4_STEP(F, d, a, b, c, x[13], 7, k1)
    MD4_STEP(F, c, d, a, b, x[14], 11, k1)
    MD4_STEP(F, b, c, d, a, x[15], 19, k1)

    MD4_STEP(G, a, b, c, d, x[0], 3, k2)
    MD4_STEP(G, d, a, b, c, x[4], 5, k2)
    MD4_STEP(G, c, d, a, b, x[8], 9, k2)
    MD4_STEP(G, b, c, d, a, x[12], 13, k2)
    MD4_STEP(G, a, b, c, d, x[1], 3, k2)
    MD4_STEP(G, d, a, b, c, x[5], 5, k2)
    MD4_STEP(G, c, d, a, b, x[9], 9, k2)
    MD4_STEP(G, b, c, d, a, x[13], 13, k2)
    MD4_STEP(G, a, b, c, d, x[2], 3, k2)
    MD4_STEP(G, d, a, b, c, x[6], 5, k2)
    MD4_STEP(G, c, d, a, b, x[10], 9, k2)
    MD4_STEP(G, b, c, d, a, x[14], 13, k2)
    MD4_STEP(G, a, b, c, d, x[3], 3, k2)
    MD4_STEP(G, d, a, b, c, x[7], 5, k2)
    MD4_STEP(G, c, d, a, b, x[11], 9, k2)
    MD4_STEP(G, b, c, d, a, x[15], 13, k2)

    MD4_STEP(H, a, b, c, d, x[0], 3, k3)
    MD4_STEP(H, d, a, b, c, x[8], 9, k3)
    MD4_STEP(H, c, d, a, b, x[4], 11, k3)
    MD4_STEP(H, b, c, d, a, x[12], 15, k3)
    MD4_STEP(H, a, b, c, d, x[2], 3, k3)
    MD4_STEP(H, d, a, b, c, x[10], 9, k3)
    MD4_STEP(H, c, d, a, b, x[6], 11, k3)
    MD4_STEP(H, b, c, d, a, x[14], 15, k3)
    MD4_STEP(H, a, b, c, d, x[1], 3, k3)
    MD4_STEP(H, d, a, b, c, x[9], 9, k3)
    MD4_STEP(H, c, d, a, b, x[5], 11, k3)
    MD4_STEP(H, b, c, d, a, x[13], 15, k3)
    MD4_STEP(H, a, b, c, d, x[3], 3, k3)
    MD4_STEP(H, d, a, b, c, x[11], 9, k3)
    MD4_STEP(H, c, d, a, b, x[7], 11, k3)
    MD4_STEP(H, b, c, d, a, x[15], 15, k3)

    state[0] += a;
    // The sums wrap modulo 2^32, and adding the old state is what chains one block to the next.
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace Algos
