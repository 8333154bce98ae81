/*
 * Computes SHA-1 over a byte stream, with the processor's SHA instructions when CCpuFeatures
 * reports them and with portable rounds otherwise. insert counts the new bits and hands the bytes
 * to ShaDriver::absorb; compute lets ShaDriver::finish end the message and then writes five state
 * words. Both pass a callback to compressBlocks, which picks the path and updates m_state.w32.
 * Block buffer, bit count and state are inherited members shared by these calls, so data must be
 * inserted in message order and compute must come last.
 */
#include "Toolbox/crypto/hash/SHA1.h"

#include "Toolbox/crypto/CCpuFeatures.h"
#include "Toolbox/crypto/hash/HashBytes.h"
#include "Toolbox/crypto/hash/Sha1Ni.h"
#include "Toolbox/crypto/hash/ShaDriver.h"

#include <cstring>

namespace Algos
{

namespace
{

const char kOid[] = "1.3.14.3.2.26";

// Makes schedule word i in a ring of sixteen. The offsets 13, 8 and 2 reach words i-3, i-8 and
// i-14, and slot i & 15 still holds word i-16 until it is overwritten here. For i = 16 the slots
// read are 13, 8, 2 and 0, and the result lands in slot 0. Evaluate it once per i and in rising
// order, since later words build on the slots it leaves.
#define SHA1_W(i)                                                                                            \
    (w[(i)&15] = HashBytes::rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
// Rounds 0 to 15 read the block's own words. Only u and x change, and the rotation of x must
// follow the sum, which needs the old x. It expands to two statements, so it cannot be the body of
// an unbraced if.
#define SHA1_R0(v, x, y, z, u, i)                                                                            \
    u += ((x & (y ^ z)) ^ z) + w[i] + 0x5A827999u + HashBytes::rotl(v, 5);                                   \
    x = HashBytes::rotl(x, 30);
// Rounds 16 to 19 keep the function and constant of the first sixteen but take newly made schedule
// words.
#define SHA1_R1(v, x, y, z, u, i)                                                                            \
    u += ((x & (y ^ z)) ^ z) + SHA1_W(i) + 0x5A827999u + HashBytes::rotl(v, 5);                              \
    x = HashBytes::rotl(x, 30);
// Rounds 20 to 39 mix by parity: a bit is set when an odd number of the three inputs have it.
#define SHA1_R2(v, x, y, z, u, i)                                                                            \
    u += (x ^ y ^ z) + SHA1_W(i) + 0x6ED9EBA1u + HashBytes::rotl(v, 5);                                      \
    x = HashBytes::rotl(x, 30);
// Rounds 40 to 59 mix by majority: a bit is set when at least two of x, y and z have it.
#define SHA1_R3(v, x, y, z, u, i)                                                                            \
    u += (((x | y) & z) | (x & y)) + SHA1_W(i) + 0x8F1BBCDCu + HashBytes::rotl(v, 5);                        \
    x = HashBytes::rotl(x, 30);
// Rounds 60 to 79 return to parity and differ from rounds 20 to 39 just in the constant.
#define SHA1_R4(v, x, y, z, u, i)                                                                            \
    u += (x ^ y ^ z) + SHA1_W(i) + 0xCA62C1D6u + HashBytes::rotl(v, 5);                                      \
    x = HashBytes::rotl(x, 30);

// Compression of one block of sixteen host-order words, round by round.
void compressWords(unsigned int* state, const unsigned int* block)
{
    // The schedule is expanded in place, so a private copy keeps the caller's block intact.
    // Sixteen words suffice because no schedule word depends on one more than sixteen back.
    unsigned int w[16];
    std::memcpy(w, block, sizeof(w));
    unsigned int a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

    // The names move one place per round, (a, b, c, d, e) and then (e, a, b, c, d), which saves
    // copying the variables. They repeat after five rounds, and as 80 is a multiple of 5, the
    // values end under their own names for the sums at the end.
    SHA1_R0(a, b, c, d, e, 0)
    SHA1_R0(e, a, b, c, d, 1) SHA1_R0(d, e, a, b, c, 2) SHA1_R0(c, d, e, a, b, 3) SHA1_R0(b, c, d, e, a, 4)
        SHA1_R0(a, b, c, d, e, 5) SHA1_R0(e, a, b, c, d, 6) SHA1_R0(d, e, a, b, c, 7) SHA1_R0(
            c, d, e, a, b, 8) SHA1_R0(b, c, d, e, a, 9) SHA1_R0(a, b, c, d, e, 10) SHA1_R0(e, a, b, c, d, 11)
            SHA1_R0(d, e, a, b, c, 12) SHA1_R0(c, d, e, a, b, 13) SHA1_R0(b, c, d, e, a, 14)
                SHA1_R0(a, b, c, d, e, 15) SHA1_R1(e, a, b, c, d, 16) SHA1_R1(d, e, a, b, c, 17) SHA1_R1(
                    c, d, e, a, b, 18) SHA1_R1(b, c, d, e, a, 19)

                    SHA1_R2(a, b, c, d, e, 20) SHA1_R2(e, a, b, c, d, 21) SHA1_R2(d, e, a, b, c, 22) SHA1_R2(
                        c, d, e, a,
                        b, 23) SHA1_R2(b, c, d, e, a, 24)
                        SHA1_R2(a, b, c, d, e, 25) SHA1_R2(e, a, b, c, d, 26) SHA1_R2(d, e, a, b, c, 27)
                            SHA1_R2(c, d, e, a, b, 28) SHA1_R2(b, c, d, e, a, 29) SHA1_R2(
                                a, b, c, d,
                                e, 30) SHA1_R2(e, a, b, c, d, 31)
                                SHA1_R2(d, e, a, b, c, 32) SHA1_R2(c, d, e, a, b, 33) SHA1_R2(
                                    b, c, d, e,
                                    a, 34) SHA1_R2(a, b, c, d, e, 35)
                                    SHA1_R2(e, a, b, c, d, 36) SHA1_R2(d, e, a, b, c, 37) SHA1_R2(
                                        c, d, e, a,
                                        b, 38) SHA1_R2(b, c, d, e, a, 39)

                                        SHA1_R3(a, b, c, d, e, 40) SHA1_R3(e, a, b, c, d, 41) SHA1_R3(
                                            d, e, a, b,
                                            c, 42) SHA1_R3(c, d, e, a, b, 43)
                                            SHA1_R3(b, c, d, e, a, 44) SHA1_R3(a, b, c, d, e, 45) SHA1_R3(
                                                e, a, b, c,
                                                d, 46) SHA1_R3(d, e, a, b, c, 47)
                                                SHA1_R3(c, d, e, a, b, 48) SHA1_R3(b, c, d, e, a, 49) SHA1_R3(
                                                    a, b, c, d,
                                                    e, 50) SHA1_R3(e, a, b, c, d, 51)
                                                    SHA1_R3(d, e, a, b, c, 52) SHA1_R3(c, d, e, a, b, 53)
                                                        SHA1_R3(b, c, d, e, a, 54) SHA1_R3(
                                                            a, b, c, d,
                                                            e, 55) SHA1_R3(e, a, b, c, d, 56)
                                                            SHA1_R3(d, e, a, b, c, 57) SHA1_R3(
                                                                c, d, e, a,
                                                                b, 58) SHA1_R3(b, c, d, e, a, 59)

                                                                SHA1_R4(a, b, c, d, e, 60) SHA1_R4(
                                                                    e, a, b, c,
                                                                    d, 61) SHA1_R4(d, e, a, b, c, 62)
                                                                    SHA1_R4(c, d, e, a, b, 63) SHA1_R4(
                                                                        b, c, d, e,
                                                                        a, 64) SHA1_R4(a, b, c, d, e, 65)
                                                                        SHA1_R4(e, a, b, c, d, 66) SHA1_R4(
                                                                            d, e, a, b,
                                                                            c, 67) SHA1_R4(c, d, e, a, b, 68)
                                                                            SHA1_R4(b, c, d, e, a, 69) SHA1_R4(
                                                                                a, b, c, d,
                                                                                e,
                                                                                70) SHA1_R4(e, a, b, c, d, 71)
                                                                                SHA1_R4(d, e, a, b, c, 72) SHA1_R4(
                                                                                    c, d, e, a,
                                                                                    b,
                                                                                    73) SHA1_R4(b, c, d, e, a, 74)
                                                                                    SHA1_R4(a, b, c, d, e, 75)
                                                                                        SHA1_R4(
                                                                                            e, a, b, c,
                                                                                            d, 76)
                                                                                            SHA1_R4(
                                                                                                d, e, a, b,
                                                                                                c, 77)
                                                                                                SHA1_R4(
                                                                                                    c, d, e,
                                                                                                    a, b, 78)
                                                                                                    SHA1_R4(
                                                                                                        b, c,
                                                                                                        d, e,
                                                                                                        a, 79)

                                                                                                        state
                                                                                                            [0] +=
        a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

} // namespace

// Sets no starting words, and the class has no reset of its own, so SHA-1 relies on the state that
// CHash prepares.
SHA1::SHA1() = default;
SHA1::~SHA1() = default;

const char* SHA1::getOID() const
{
    return kOid;
}
unsigned int SHA1::getType() const
{
    return 0x53484131u;
}
// Must agree with the five words, 20 bytes, that compute writes.
long SHA1::size() const
{
    return 20;
}

// Expects words already in host order and runs the portable rounds even where SHA instructions are
// present.
void SHA1::transform(unsigned int* state, unsigned int* block)
{
    compressWords(state, block);
}

// byteCount is in bytes and a partial word is left alone: 64 swaps sixteen words, 7 swaps one. The
// swap happens on any host, and a second call undoes it.
void SHA1::longReverse(unsigned int* words, int byteCount)
{
    for (int i = 0; i < byteCount / 4; ++i)
        words[i] = HashBytes::swap32(words[i]);
}

// data is raw message bytes, 64 per block. Both branches must leave the same words in m_state.w32,
// or digests would differ between machines.
void SHA1::compressBlocks(const unsigned char* data, unsigned long blocks)
{
    if (CCpuFeatures::hasSha())
        Sha1Ni::compress(m_state.w32, data, blocks);
    else
        ShaDriver::compressEach<compressWords>(m_state.w32, data, blocks);
}

void SHA1::insert(const unsigned char* p, long n)
{
    // Returning before the count is touched means that null or empty input leaves the digest
    // unchanged.
    if (p == nullptr || n <= 0)
        return;
    // Must run before absorb, which takes the returned value as the fill of m_block; compute later
    // reads the same count for the message length.
    unsigned int waiting = addBitCount(n);
    ShaDriver::absorb<64>(m_block, waiting, p, n,
                          [this](const unsigned char* data, unsigned long blocks)
                          { compressBlocks(data, blocks); });
}

long SHA1::compute(char* out)
{
    // The count is in bits, so >> 3 gives bytes and & 63 the part still waiting in m_block. After
    // 100 bytes m_countLow is 800, and 100 & 63 = 36. The high half cannot affect this remainder.
    ShaDriver::finish<64>(m_block, (m_countLow >> 3) & 63, m_countHigh, m_countLow,
                          [this](const unsigned char* data, unsigned long blocks)
                          { compressBlocks(data, blocks); });
    // The last blocks went through m_state itself, so the object needs a reset before another
    // message. out must have room for 20 bytes.
    ShaDriver::storeBE(out, m_state.w32, 5);
    return 20;
}

} // namespace Algos
