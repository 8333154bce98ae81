/*
 * Runs SHA-256 over whole 64-byte blocks with the x86 SHA instructions. The eight state words are
 * regrouped into state0 and state1 as the instructions want them, stay so through all blocks, and
 * are put back in order before the store. Four message registers act as a ring: while one group of
 * four rounds consumes its words, the schedule for later groups is advanced in the others.
 */
#include "Toolbox/crypto/hash/Sha256Ni.h"

#include "Toolbox/crypto/hash/SHA256.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace Algos
{

// Loads constants 4k to 4k + 3, so k = 15 reads the last four, K[60] to K[63]. The unaligned load
// asks nothing of the table's alignment.
#define SHA256_K(k) _mm_loadu_si128(reinterpret_cast<const __m128i*>(SHA256::K + 4 * (k)))

// Four rounds on message words MK; MP holds the previous four words.
#define SHA256_GROUP(k, MK, MP, MN, M3)                                                                      \
    msg = _mm_add_epi32(MK, SHA256_K(k));                                                                    \
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);                                                     \
    tmp = _mm_alignr_epi8(MK, MP, 4);                                                                        \
    MN = _mm_add_epi32(MN, tmp);                                                                             \
    MN = _mm_sha256msg2_epu32(MN, MK);                                                                       \
    msg = _mm_shuffle_epi32(msg, 0x0E);                                                                      \
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);                                                     \
    M3 = _mm_sha256msg1_epu32(M3, MK);

__attribute__((target("sha,sse4.1,ssse3"))) void
Sha256Ni::compress(unsigned int* state, const unsigned char* data, unsigned long blocks)
{
    // Swaps the bytes inside each 32-bit lane but keeps the lanes in order, so the first word
    // stays in the lowest lane.
    const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    // From the top lane down, the four steps turn a..d and e..h into state0 = a, b, e, f and
    // state1 = c, d, g, h, the split sha256rnds2 works on.
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    state1 = _mm_shuffle_epi32(state1, 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    while (blocks-- > 0)
    {
        __m128i abefSave = state0;
        __m128i cdghSave = state1;
        __m128i msg;
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), mask);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), mask);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), mask);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), mask);

        msg = _mm_add_epi32(m0, SHA256_K(0));
        // Each instruction does two rounds with the two low lanes of msg. Its result replaces
        // state1 and the old state0 takes over the role of c, d, g, h; the second call swaps the
        // roles back. The 0x0E shuffle between them brings down the upper two words.
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);

        msg = _mm_add_epi32(m1, SHA256_K(1));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m0 = _mm_sha256msg1_epu32(m0, m1);

        msg = _mm_add_epi32(m2, SHA256_K(2));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m1 = _mm_sha256msg1_epu32(m1, m2);

        // In group 3, alignr joins W8..W11 and W12..W15 into W9..W12, the words seven back from
        // W16..W19, and msg2 completes those in m0. MP and M3 are the same register in these
        // calls, so alignr has to read it before msg1 changes it.
        SHA256_GROUP(3, m3, m2, m0, m2)
        SHA256_GROUP(4, m0, m3, m1, m3)
        SHA256_GROUP(5, m1, m0, m2, m0)
        SHA256_GROUP(6, m2, m1, m3, m1)
        SHA256_GROUP(7, m3, m2, m0, m2)
        SHA256_GROUP(8, m0, m3, m1, m3)
        SHA256_GROUP(9, m1, m0, m2, m0)
        SHA256_GROUP(10, m2, m1, m3, m1)
        SHA256_GROUP(11, m3, m2, m0, m2)
        SHA256_GROUP(12, m0, m3, m1, m3)
        SHA256_GROUP(13, m1, m0, m2, m0)
        SHA256_GROUP(14, m2, m1, m3, m1)

        msg = _mm_add_epi32(m3, SHA256_K(15));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);

        // The rounds work on a copy of the state, and the sum of both is the input of the next
        // block.
        state0 = _mm_add_epi32(state0, abefSave);
        state1 = _mm_add_epi32(state1, cdghSave);
        data += 64;
    }

    // Undoes the regrouping, so state again holds a to h in memory order; with zero blocks it gets
    // back its old values.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

} // namespace Algos

#else

namespace Algos
{

// Does nothing here, so state keeps its old value.
void Sha256Ni::compress(unsigned int*, const unsigned char*, unsigned long) {}

} // namespace Algos

#endif
