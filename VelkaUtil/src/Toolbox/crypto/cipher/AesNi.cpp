/*
 * Runs AES in ECB and CBC over whole blocks with the processor's AES instructions. Each entry
 * point copies the round keys into registers or stack slots, then works through the input; ECB and
 * CBC decryption take four blocks at a time and finish the remainder singly, while CBC encryption
 * goes block by block. The CBC functions read the chaining value from iv at the start and write
 * the new one back at the end. On other processors the same functions have empty bodies.
 */
#include "Toolbox/crypto/cipher/AesNi.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Enables the instruction sets for single functions, so the rest of the program need not be built
// for them. The small helpers carry it too, since they use the intrinsics and are meant to be
// inlined into functions that have it.
#define AESNI_TARGET __attribute__((target("aes,sse4.1,ssse3")))

namespace Algos
{

namespace
{

// The unaligned load and store are used because callers pass plain byte pointers with no alignment
// promised.
AESNI_TARGET inline __m128i load(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

AESNI_TARGET inline void store(unsigned char* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

AESNI_TARGET inline void loadKeys(__m128i* k, const unsigned char* rk, int rounds)
{
    // The bound is inclusive: a cipher of n rounds uses n + 1 round keys, one of them for the
    // initial XOR.
    for (int i = 0; i <= rounds; ++i)
        k[i] = load(rk + 16 * i);
}

// The first key is only XORed in, keys 1 to rounds - 1 drive full rounds, and the last key goes to
// the final-round instruction, which leaves out MixColumns.
AESNI_TARGET inline __m128i encryptOne(const __m128i* k, int rounds, __m128i x)
{
    x = _mm_xor_si128(x, k[0]);
    for (int r = 1; r < rounds; ++r)
        x = _mm_aesenc_si128(x, k[r]);
    return _mm_aesenclast_si128(x, k[rounds]);
}

// Walks the keys upwards just as encryptOne does, so rk must already hold the decryption keys in
// the order of use. The inner ones must have been through InvMixColumns, as the aesdec instruction
// expects.
AESNI_TARGET inline __m128i decryptOne(const __m128i* k, int rounds, __m128i x)
{
    x = _mm_xor_si128(x, k[0]);
    for (int r = 1; r < rounds; ++r)
        x = _mm_aesdec_si128(x, k[r]);
    return _mm_aesdeclast_si128(x, k[rounds]);
}

// Four independent blocks at once keep the AES unit busy.
#define AESNI_FOUR(OP, LAST)                                                                                 \
    x0 = _mm_xor_si128(x0, k[0]);                                                                            \
    x1 = _mm_xor_si128(x1, k[0]);                                                                            \
    x2 = _mm_xor_si128(x2, k[0]);                                                                            \
    x3 = _mm_xor_si128(x3, k[0]);                                                                            \
    for (int r = 1; r < rounds; ++r)                                                                         \
    {                                                                                                        \
        x0 = OP(x0, k[r]);                                                                                   \
        x1 = OP(x1, k[r]);                                                                                   \
        x2 = OP(x2, k[r]);                                                                                   \
        x3 = OP(x3, k[r]);                                                                                   \
    }                                                                                                        \
    x0 = LAST(x0, k[rounds]);                                                                                \
    x1 = LAST(x1, k[rounds]);                                                                                \
    x2 = LAST(x2, k[rounds]);                                                                                \
    x3 = LAST(x3, k[rounds]);

} // namespace

AESNI_TARGET void AesNi::encryptEcb(const unsigned char* rk, int rounds, const unsigned char* in,
                                    unsigned char* out, long blocks)
{
    // Fifteen slots are enough for the 14 rounds of a 256-bit key plus the initial key; a larger
    // rounds value would overrun the array.
    __m128i k[15];
    loadKeys(k, rk, rounds);
    for (; blocks >= 4; blocks -= 4, in += 64, out += 64)
    {
        // AESNI_FOUR refers to x0 to x3, k and rounds by name, so these variables must keep their
        // names. All four blocks are loaded before the first store, which lets in and out be the
        // same buffer.
        __m128i x0 = load(in), x1 = load(in + 16), x2 = load(in + 32), x3 = load(in + 48);
        AESNI_FOUR(_mm_aesenc_si128, _mm_aesenclast_si128)
        store(out, x0);
        store(out + 16, x1);
        store(out + 32, x2);
        store(out + 48, x3);
    }
    // Handles the zero to three blocks left over; 7 blocks make one group of four and three single
    // ones.
    for (; blocks > 0; --blocks, in += 16, out += 16)
        store(out, encryptOne(k, rounds, load(in)));
}

AESNI_TARGET void AesNi::decryptEcb(const unsigned char* rk, int rounds, const unsigned char* in,
                                    unsigned char* out, long blocks)
{
    __m128i k[15];
    loadKeys(k, rk, rounds);
    for (; blocks >= 4; blocks -= 4, in += 64, out += 64)
    {
        __m128i x0 = load(in), x1 = load(in + 16), x2 = load(in + 32), x3 = load(in + 48);
        AESNI_FOUR(_mm_aesdec_si128, _mm_aesdeclast_si128)
        store(out, x0);
        store(out + 16, x1);
        store(out + 32, x2);
        store(out + 48, x3);
    }
    for (; blocks > 0; --blocks, in += 16, out += 16)
        store(out, decryptOne(k, rounds, load(in)));
}

AESNI_TARGET void AesNi::encryptCbc(const unsigned char* rk, int rounds, const unsigned char* in,
                                    unsigned char* out, long blocks, unsigned char* iv)
{
    __m128i k[15];
    loadKeys(k, rk, rounds);
    __m128i reg = load(iv);
    for (; blocks > 0; --blocks, in += 16, out += 16)
    {
        // Each input depends on the cipher block before it, so there is nothing to run in parallel
        // here and no group of four.
        reg = encryptOne(k, rounds, _mm_xor_si128(reg, load(in)));
        store(out, reg);
    }
    store(iv, reg);
}

AESNI_TARGET void AesNi::decryptCbc(const unsigned char* rk, int rounds, const unsigned char* in,
                                    unsigned char* out, long blocks, unsigned char* iv)
{
    __m128i k[15];
    loadKeys(k, rk, rounds);
    __m128i reg = load(iv);
    // Decryption can run four abreast because every chaining value is a cipher block already at
    // hand.
    for (; blocks >= 4; blocks -= 4, in += 64, out += 64)
    {
        // All four cipher blocks are read before anything is written.
        __m128i c0 = load(in), c1 = load(in + 16), c2 = load(in + 32), c3 = load(in + 48);
        // The cipher blocks stay in c0 to c3 while the copies are decrypted, as c0 to c2 are still
        // needed for the XOR and c3 becomes the next chaining value.
        __m128i x0 = c0, x1 = c1, x2 = c2, x3 = c3;
        AESNI_FOUR(_mm_aesdec_si128, _mm_aesdeclast_si128)
        store(out, _mm_xor_si128(x0, reg));
        store(out + 16, _mm_xor_si128(x1, c0));
        store(out + 32, _mm_xor_si128(x2, c1));
        store(out + 48, _mm_xor_si128(x3, c2));
        reg = c3;
    }
    for (; blocks > 0; --blocks, in += 16, out += 16)
    {
        // Kept in a register because the store below may overwrite it when in and out coincide.
        __m128i c = load(in);
        store(out, _mm_xor_si128(decryptOne(k, rounds, c), reg));
        reg = c;
    }
    // With no blocks at all, this writes back the value that was read.
    store(iv, reg);
}

} // namespace Algos

#else

namespace Algos
{

// These bodies leave out and iv untouched, so a caller has to take another path here, as
// AES::runBlocks does when hasAesNi() is false.
void AesNi::encryptEcb(const unsigned char*, int, const unsigned char*, unsigned char*, long) {}
void AesNi::decryptEcb(const unsigned char*, int, const unsigned char*, unsigned char*, long) {}
void AesNi::encryptCbc(const unsigned char*, int, const unsigned char*, unsigned char*, long, unsigned char*)
{
}
void AesNi::decryptCbc(const unsigned char*, int, const unsigned char*, unsigned char*, long, unsigned char*)
{
}

} // namespace Algos

#endif
