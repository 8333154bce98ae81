/*
 * Arithmetic on caller-owned arrays of 32-bit words, least significant word first. Even lengths
 * are viewed as half as many 64-bit limbs and passed to the limb routines, while addition,
 * subtraction and multiplication fall back to word loops for odd lengths. Nothing here allocates:
 * carries and borrows are returned, and scratch space comes in as T. A modular inverse takes two
 * steps, AlmostInverse followed by DivideByPower2Mod with the k it returned.
 */
#include "Toolbox/crypto/bigint/WordMath.h"
#include "Toolbox/crypto/bigint/Limbs.h"

namespace Algos
{

using math::dword;
using math::word;

// Indexed by the word count from 0 to 8. The entries are even, so an array of such a size can be
// viewed as whole limbs.
const unsigned RoundupSizeTable[9] = {2, 2, 2, 4, 4, 8, 8, 8, 8};

namespace math
{

unsigned RoundupSize(unsigned n)
{
    if (n <= 8)
        return RoundupSizeTable[n];
    if (n <= 16)
        return 16;
    if (n <= 32)
        return 32;
    if (n <= 64)
        return 64;
    // Next power of two, for n up to 2^31. Subtracting 1 keeps exact powers unchanged: 128 gives
    // 2^7 = 128, and 129 gives 256.
    return 1u << BitPrecision(n - 1);
}

unsigned BytePrecision(word v)
{
    if (v == 0)
        return 0;
    if (v < 0x100)
        return 1;
    if (v < 0x10000)
        return 2;
    if (v < 0x1000000)
        return 3;
    return 4;
}

unsigned BitPrecision(word v)
{
    if (!v)
        return 0;
    // Binary search that keeps v >> l nonzero and v >> h zero, so h ends one above the top set
    // bit. For v = 5 it closes on l = 2, h = 3 and returns 3. h is never used as a shift while it
    // is 32, which would be undefined.
    unsigned l = 0, h = 32;
    while (h - l > 1)
    {
        unsigned t = (l + h) / 2;
        if (v >> t)
            l = t;
        else
            h = t;
    }
    return h;
}

word Crop(word v, unsigned n)
{
    // A shift by 32 or more would be undefined, and there is nothing to cut off anyway.
    if (n >= 32)
        return v;
    return v & ((static_cast<word>(1) << n) - 1);
}

unsigned Parity(word v)
{
    // Each fold xors the upper half into the lower, preserving parity, until bit 0 holds the xor
    // of the 32 bits.
    v ^= v >> 16;
    v ^= v >> 8;
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return v & 1;
}

void xorbuf(unsigned char* buf, const unsigned char* mask, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        buf[i] ^= mask[i];
}

void xorbuf(unsigned char* buf, const unsigned char* a, const unsigned char* b, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        buf[i] = a[i] ^ b[i];
}

// Reads a big-endian byte string: 01 02 03 04 05 gives words[0] = 0x02030405 and words[1] = 1.
// Spare words become zero; if there are too few words, the leading bytes are dropped.
void Decode(word* words, unsigned nwords, const unsigned char* bytes, unsigned nbytes)
{
    unsigned w = 0;
    unsigned pos = nbytes; // bytes are consumed from the end
    for (; w < nwords && pos > 0; ++w)
    {
        word v = 0;
        for (unsigned s = 0; s < 32 && pos > 0; s += 8)
            v |= static_cast<word>(bytes[--pos]) << s;
        words[w] = v;
    }
    for (; w < nwords; ++w)
        words[w] = 0;
}

// Mirror of Decode: fills from the last byte backwards, pads the front with zeros, and drops
// high-order bytes that do not fit.
void Encode(unsigned char* bytes, unsigned nbytes, const word* words, unsigned nwords)
{
    unsigned pos = nbytes;
    for (unsigned w = 0; w < nwords && pos > 0; ++w)
    {
        word v = words[w];
        for (unsigned s = 0; s < 32 && pos > 0; s += 8)
            bytes[--pos] = static_cast<unsigned char>(v >> s);
    }
    while (pos > 0)
        bytes[--pos] = 0;
}

word Increment(word* A, unsigned N, word b)
{
    for (unsigned i = 0; i < N; ++i)
    {
        word s = A[i] + b;
        // The sum wrapped exactly when it is below the addend. From here on b is just the carry,
        // and the loop stops once that is zero.
        b = s < b;
        A[i] = s;
        if (!b)
            return 0;
    }
    return b;
}

word Decrement(word* A, unsigned N, word b)
{
    for (unsigned i = 0; i < N; ++i)
    {
        word x = A[i];
        A[i] = x - b;
        // x still holds the old word, so this is the borrow for the next one.
        b = x < b;
        if (!b)
            return 0;
    }
    return b;
}

int Compare(const word* A, const word* B, unsigned N)
{
    // Starts at the most significant word, so the first difference decides. Zero length compares
    // equal.
    while (N--)
    {
        if (A[N] != B[N])
            return A[N] > B[N] ? 1 : -1;
    }
    return 0;
}

void TwosComplement(word* A, unsigned N)
{
    for (unsigned i = 0; i < N; ++i)
        A[i] = ~A[i];
    // The carry out is dropped, so zero maps to zero.
    Increment(A, N, 1);
}

// Returns the carry, 0 or 1. C may be the same array as A or B, which AlmostInverse and
// DivideByPower2Mod rely on.
word Add(word* C, const word* A, const word* B, unsigned N)
{
    if ((N & 1) == 0)
        return static_cast<word>(limbs::add_n(limbs::view(C), limbs::view(A), limbs::view(B), N / 2));
    dword c = 0;
    for (unsigned i = 0; i < N; ++i)
    {
        c += static_cast<dword>(A[i]) + B[i];
        C[i] = static_cast<word>(c);
        c >>= 32;
    }
    return static_cast<word>(c);
}

word Subtract(word* C, const word* A, const word* B, unsigned N)
{
    if ((N & 1) == 0)
        return static_cast<word>(limbs::sub_n(limbs::view(C), limbs::view(A), limbs::view(B), N / 2));
    word borrow = 0;
    for (unsigned i = 0; i < N; ++i)
    {
        word a = A[i], b = B[i];
        word d = a - b;
        word b1 = a < b;
        C[i] = d - borrow;
        // At most one of the two borrows occurs: when a < b the wrapped difference d is at least
        // 1, so taking off the incoming borrow cannot wrap again.
        borrow = b1 | (d < borrow);
    }
    return borrow;
}

// Writes NA + NB words to R, which must not overlap the inputs. T is taken to hold NA + NB words
// too; where the faster routines want more scratch, the basecase ones are used, which take none.
void Multiply(word* R, word* T, const word* A, unsigned NA, const word* B, unsigned NB)
{
    if (NA == 0 || NB == 0)
    {
        for (unsigned i = 0; i < NA + NB; ++i)
            R[i] = 0;
        return;
    }
    if ((NA & 1) || (NB & 1))
    {
        // Odd lengths never come from the big integer; plain schoolbook.
        for (unsigned i = 0; i < NA + NB; ++i)
            R[i] = 0;
        for (unsigned j = 0; j < NB; ++j)
        {
            dword c = 0;
            for (unsigned i = 0; i < NA; ++i)
            {
                // Cannot overflow: (2^32 - 1)^2 plus two further words of at most 2^32 - 1 is
                // exactly 2^64 - 1.
                c += static_cast<dword>(A[i]) * B[j] + R[i + j];
                R[i + j] = static_cast<word>(c);
                c >>= 32;
            }
            R[NA + j] = static_cast<word>(c);
        }
        return;
    }
    limbs::size na = NA / 2, nb = NB / 2;
    limbs::limb* r = limbs::view(R);
    const limbs::limb* a = limbs::view(A);
    const limbs::limb* b = limbs::view(B);
    limbs::size room = (NA + NB) / 2;
    // Squaring is recognised by address, so equal values in separate arrays take the general path.
    if (A == B && NA == NB)
    {
        if (limbs::sqr_scratch(na) <= room)
            limbs::sqr(r, a, na, limbs::view(T));
        else
            limbs::sqr_basecase(r, a, na);
    }
    else if (limbs::mul_scratch(na, nb) <= room)
    {
        limbs::mul(r, a, na, b, nb, limbs::view(T));
    }
    else
    {
        // The longer operand is passed first; the product is the same either way round.
        if (na >= nb)
            limbs::mul_basecase(r, a, na, b, nb);
        else
            limbs::mul_basecase(r, b, nb, a, na);
    }
}

// Quotient in Q, NA - NB + 2 words, and remainder in R, NB words. Lengths are even, and the top
// limb of B must be nonzero.
void Divide(word* R, word* Q, word* T, const word* A, unsigned NA, const word* B, unsigned NB)
{
    limbs::size na = NA / 2, nb = NB / 2;
    const limbs::limb* b = limbs::view(B);
    limbs::size nd = limbs::normalized(b, nb);
    if (nd == 0 || nd != nb || na < nb)
    {
        // Outside the contract (zero or unnormalised divisor): defined zeros.
        for (unsigned i = 0; i < NB; ++i)
            R[i] = 0;
        // Keeps the unsigned NA - NB + 2 from wrapping when the dividend is much shorter than the
        // divisor.
        if (NA + 2 >= NB)
            for (unsigned i = 0; i < NA - NB + 2; ++i)
                Q[i] = 0;
        return;
    }
    limbs::divrem(limbs::view(Q), limbs::view(R), limbs::view(A), na, b, nb, limbs::view(T));
}

// Drops zero words in pairs, so an even length stays even and remains usable as limbs.
static unsigned evenWordCount(const word* X, unsigned N)
{
    while (N >= 2 && X[N - 1] == 0 && X[N - 2] == 0)
        N -= 2;
    return N;
}

static void shiftWordsRightByWords(word* r, unsigned n, unsigned k)
{
    if (k >= n)
    {
        for (unsigned i = 0; i < n; ++i)
            r[i] = 0;
        return;
    }
    for (unsigned i = 0; i + k < n; ++i)
        r[i] = r[i + k];
    for (unsigned i = n - k; i < n; ++i)
        r[i] = 0;
}

static void shiftWordsLeftByWords(word* r, unsigned n, unsigned k)
{
    if (k >= n)
    {
        for (unsigned i = 0; i < n; ++i)
            r[i] = 0;
        return;
    }
    // Runs from the top down so that words are moved before they are overwritten; the right shift
    // runs upwards for the same reason.
    for (unsigned i = n; i-- > k;)
        r[i] = r[i - k];
    for (unsigned i = 0; i < k; ++i)
        r[i] = 0;
}

static word shiftWordsRightByBits(word* r, unsigned n, unsigned bits)
{
    // Without this exit, a shift of 0 would make the carry shift 32, which is undefined.
    if (!bits)
        return 0;
    word carry = 0;
    for (unsigned i = n; i-- > 0;)
    {
        word u = r[i];
        r[i] = (u >> bits) | carry;
        carry = u << (32 - bits);
    }
    // The bits shifted out, held at the top of the word.
    return carry;
}

static word shiftWordsLeftByBits(word* r, unsigned n, unsigned bits)
{
    if (!bits)
        return 0;
    word carry = 0;
    for (unsigned i = 0; i < n; ++i)
    {
        word u = r[i];
        r[i] = (u << bits) | carry;
        carry = u >> (32 - bits);
    }
    return carry;
}

// Finds R with A R = 2^k modulo M and returns k. M must be odd, N even, A below M, and T must have
// 4N words. For A = 3, M = 7 it returns k = 2 and R = 6, as 18 leaves 4. Without an inverse R is
// zero; the return value 0 alone does not show that, since A = 1 also gives k = 0, with R = 1.
unsigned AlmostInverse(word* R, word* T, const word* A, unsigned NA, const word* M, unsigned N)
{
    word* b = T;
    word* c = T + N;
    word* f = T + 2 * N;
    word* g = T + 3 * N;
    for (unsigned i = 0; i < 3 * N; ++i)
        T[i] = 0;
    // Up to a common sign that swapped tracks, A b = f 2^k and A c = -g 2^k modulo M throughout.
    // Each step below preserves both.
    b[0] = 1;
    for (unsigned i = 0; i < NA; ++i)
        f[i] = A[i];
    for (unsigned i = 0; i < N; ++i)
        g[i] = M[i];
    unsigned bcLen = 2, fgLen = evenWordCount(M, N), k = 0;
    bool swapped = false;

    for (;;)
    {
        word t = f[0];
        while (t == 0)
        {
            bool fZero = true;
            for (unsigned i = 0; i < fgLen; ++i)
                if (f[i])
                {
                    fZero = false;
                    break;
                }
            // f reaches zero when A is zero or shares a factor with M, so no inverse exists.
            if (fZero)
            {
                for (unsigned i = 0; i < N; ++i)
                    R[i] = 0;
                return 0;
            }
            shiftWordsRightByWords(f, fgLen, 1);
            // Makes room before the word shift, which would otherwise lose the top word of c.
            if (c[bcLen - 1])
                bcLen += 2;
            shiftWordsLeftByWords(c, bcLen, 1);
            k += 32;
            t = f[0];
        }
        unsigned i = 0;
        while (t % 2 == 0)
        {
            t >>= 1;
            ++i;
        }
        k += i;
        // t is the shifted low word while f itself is not yet shifted. If the other words are
        // zero, f is exactly 2^i and the search is over.
        if (t == 1 && f[1] == 0)
        {
            bool rest = false;
            for (unsigned j = 2; j < fgLen; ++j)
                if (f[j])
                {
                    rest = true;
                    break;
                }
            if (!rest)
            {
                // An odd number of swaps leaves A b = -2^k, so the result is M - b.
                if (swapped)
                    Subtract(R, M, b, N);
                else
                    for (unsigned j = 0; j < N; ++j)
                        R[j] = b[j];
                return k;
            }
        }
        shiftWordsRightByBits(f, fgLen, i);
        // Halving f is balanced by doubling c, and k has already counted the i bits.
        word out = shiftWordsLeftByBits(c, bcLen, i);
        if (out)
        {
            c[bcLen] = out;
            bcLen += 2;
        }
        if (f[fgLen - 2] == 0 && g[fgLen - 2] == 0 && f[fgLen - 1] == 0 && g[fgLen - 1] == 0)
            fgLen -= 2;
        // The larger value must be in f so that the subtraction stays non-negative. Both are odd
        // here, so the difference is even and the next round can shift again.
        if (Compare(f, g, fgLen) == -1)
        {
            word* x = f;
            f = g;
            g = x;
            x = b;
            b = c;
            c = x;
            swapped = !swapped;
        }
        Subtract(f, f, g, fgLen);
        // b grows along with f - g to keep the relation; a carry out opens two more words.
        if (Add(b, b, c, bcLen))
        {
            b[bcLen] = 1;
            bcLen += 2;
        }
    }
}

// Halves R modulo M k times. M must be odd: an odd R becomes even by adding M, which leaves its
// residue unchanged. With M = 7 and k = 2, 6 goes to 3, then (3 + 7) / 2 = 5, which is the inverse
// of 3 that AlmostInverse prepared.
void DivideByPower2Mod(word* R, const word* A, unsigned k, const word* M, unsigned N)
{
    if (R != A)
        for (unsigned i = 0; i < N; ++i)
            R[i] = A[i];
    if ((N & 1) == 0 && N > 0 && Compare(A, M, N) < 0)
    {
        // Whole 64-bit steps by Montgomery halving: R + u M is divisible by
        // 2^64 and stays below 2^64 M, so the quotient is again below M.
        limbs::size n = N / 2;
        limbs::limb* r = limbs::view(R);
        const limbs::limb* m = limbs::view(M);
        std::uint64_t n0 = limbs::inverse_neg(m[0]);
        for (; k >= 64; k -= 64)
        {
            std::uint64_t u = r[0] * n0;
            std::uint64_t c = limbs::addmul_1(r, m, n, u);
            // The low limb is now zero, so dropping it divides by 2^64, and the carry becomes the
            // new top limb.
            for (limbs::size i = 0; i + 1 < n; ++i)
                r[i] = r[i + 1];
            r[n - 1] = c;
        }
    }
    for (; k > 0; --k)
    {
        if (R[0] % 2)
        {
            word carry = Add(R, R, M, N);
            shiftWordsRightByBits(R, N, 1);
            // R + M can need one bit more than N words; that bit returns as the top bit after the
            // shift.
            R[N - 1] |= carry << 31;
        }
        else
        {
            shiftWordsRightByBits(R, N, 1);
        }
    }
}

// Doubles k times, so the time grows with k. A must be below M: then 2R is below 2M and one
// subtraction suffices, as in 5 * 2 - 7 = 3 for M = 7.
void MultiplyByPower2Mod(word* R, const word* A, unsigned k, const word* M, unsigned N)
{
    if (R != A)
        for (unsigned i = 0; i < N; ++i)
            R[i] = A[i];
    while (k--)
    {
        word out = shiftWordsLeftByBits(R, N, 1);
        // A bit shifted out means R exceeds M whatever the comparison says; the borrow from the
        // subtraction cancels it.
        if (out || Compare(R, M, N) >= 0)
            Subtract(R, R, M, N);
    }
}

} // namespace math

// Stores the low N words of the product and returns the top one. C may be A, since each word is
// read before it is written.
word LinearMultiply(word* C, const word* A, word B, unsigned N)
{
    dword c = 0;
    for (unsigned i = 0; i < N; ++i)
    {
        c += static_cast<dword>(A[i]) * B;
        C[i] = static_cast<word>(c);
        c >>= 32;
    }
    return static_cast<word>(c);
}

// Equal-length form of Multiply: R takes 2N words and T needs as many.
void RecursiveMultiply(word* R, word* T, const word* A, const word* B, unsigned N)
{
    math::Multiply(R, T, A, N, B, N);
}

void RecursiveSquare(word* R, word* T, const word* A, unsigned N)
{
    // Passing A twice is what selects the squaring branch in Multiply.
    math::Multiply(R, T, A, N, A, N);
}

// Fixed size: 4 words are 2 limbs, and R receives 8 words. The basecase routine needs no scratch,
// hence no T.
void CombaMultiply4(word* R, const word* A, const word* B)
{
    limbs::mul_basecase(limbs::view(R), limbs::view(A), 2, limbs::view(B), 2);
}

void CombaMultiply8(word* R, const word* A, const word* B)
{
    limbs::mul_basecase(limbs::view(R), limbs::view(A), 4, limbs::view(B), 4);
}

void CombaSquare4(word* R, const word* A)
{
    limbs::sqr_basecase(limbs::view(R), limbs::view(A), 2);
}

} // namespace Algos
