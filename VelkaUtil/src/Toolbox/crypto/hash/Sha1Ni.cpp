/*
 * Runs SHA-1 over whole 64-byte blocks with the x86 SHA instructions, four rounds at a time. The
 * state is loaded once, carried through all blocks in abcd and e0, and stored at the end. e0 and
 * e1 take turns: one feeds the current group while the other keeps the abcd from before it, from
 * which the next group derives its E. On other processors the method does nothing.
 */
#include "Toolbox/crypto/hash/Sha1Ni.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace Algos
{

// One group of four rounds from the fourth on: message words MK feed the
// rounds while the schedule for the next groups advances.
#define SHA1_GROUP(EN, EO, MK, M1, M2, M3, F)                                                                \
    EN = _mm_sha1nexte_epu32(EN, MK);                                                                        \
    EO = abcd;                                                                                               \
    M1 = _mm_sha1msg2_epu32(M1, MK);                                                                         \
    abcd = _mm_sha1rnds4_epu32(abcd, EN, F);                                                                 \
    M3 = _mm_sha1msg1_epu32(M3, MK);                                                                         \
    M2 = _mm_xor_si128(M2, MK);

// The attribute enables these instructions for this function alone, so the rest of the build needs
// no special flags.
__attribute__((target("sha,sse4.1,ssse3"))) void
Sha1Ni::compress(unsigned int* state, const unsigned char* data, unsigned long blocks)
{
    // Reverses all sixteen bytes, which turns the words big-endian and also puts the first one in
    // the top lane, where the SHA-1 instructions expect it. The 0x1B shuffle does the same to the
    // lanes of the state.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    abcd = _mm_shuffle_epi32(abcd, 0x1B);

    while (blocks-- > 0)
    {
        __m128i abcdSave = abcd;
        __m128i e0Save = e0;
        __m128i e1;
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), mask);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), mask);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), mask);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), mask);

        // The first group can add E directly, since it comes from the state. Later groups use
        // sha1nexte, which rotates the a of four rounds earlier by 30 bits to get E.
        e0 = _mm_add_epi32(e0, m0);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);

        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
        m0 = _mm_sha1msg1_epu32(m0, m1);

        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);

        // Seventeen groups after the three above make 80 rounds. The last argument selects round
        // function and constant and changes every five groups, so 0 covers the three above and two
        // here.
        SHA1_GROUP(e1, e0, m3, m0, m1, m2, 0)
        SHA1_GROUP(e0, e1, m0, m1, m2, m3, 0)
        SHA1_GROUP(e1, e0, m1, m2, m3, m0, 1)
        SHA1_GROUP(e0, e1, m2, m3, m0, m1, 1)
        SHA1_GROUP(e1, e0, m3, m0, m1, m2, 1)
        SHA1_GROUP(e0, e1, m0, m1, m2, m3, 1)
        SHA1_GROUP(e1, e0, m1, m2, m3, m0, 1)
        SHA1_GROUP(e0, e1, m2, m3, m0, m1, 2)
        SHA1_GROUP(e1, e0, m3, m0, m1, m2, 2)
        SHA1_GROUP(e0, e1, m0, m1, m2, m3, 2)
        SHA1_GROUP(e1, e0, m1, m2, m3, m0, 2)
        SHA1_GROUP(e0, e1, m2, m3, m0, m1, 2)
        SHA1_GROUP(e1, e0, m3, m0, m1, m2, 3)
        SHA1_GROUP(e0, e1, m0, m1, m2, m3, 3)
        SHA1_GROUP(e1, e0, m1, m2, m3, m0, 3)
        SHA1_GROUP(e0, e1, m2, m3, m0, m1, 3)
        SHA1_GROUP(e1, e0, m3, m0, m1, m2, 3)

        e0 = _mm_sha1nexte_epu32(e0, e0Save);
        abcd = _mm_add_epi32(abcd, abcdSave);
        data += 64;
    }

    abcd = _mm_shuffle_epi32(abcd, 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
    state[4] = static_cast<unsigned int>(_mm_extract_epi32(e0, 3));
}

} // namespace Algos

#else

namespace Algos
{

// Leaves state untouched, so these processors need another compression.
void Sha1Ni::compress(unsigned int*, const unsigned char*, unsigned long) {}

} // namespace Algos

#endif
