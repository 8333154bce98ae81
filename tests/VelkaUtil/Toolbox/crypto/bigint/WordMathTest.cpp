// The 32-bit word kernels on their own: sizing, byte order, carries, the
// special multiplier paths, division normalisation and the almost inverse.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Toolbox/crypto/bigint/WordMath.h"

namespace math = Algos::math;
using math::word;

namespace
{

// Runs the array kernels on raw word buffers, with expected values taken from hand-worked cases,
// 64-bit arithmetic or the identity a = q * b + r. Arrays hold the least significant word first,
// and the caller supplies results and scratch space in the sizes each kernel needs. This filler
// marks output before a call: a word that should have been written must no longer hold it, and a
// guard word behind a buffer must still hold it. Later tests lean on earlier kernels, as division
// is checked with Multiply, Add and Compare.
const word JUNK = 0xDEADBEEF;

TEST(WordMath, RoundupSizeIsAPowerOfTwoOfAtLeastTwo)
{
    // The minimum is two words, so 0 and 1 both give 2; a power of two from there on stays as it
    // is.
    const unsigned cases[][2] = {{0, 2},  {1, 2},   {2, 2},   {3, 4},   {4, 4},    {5, 8},     {8, 8},
                                 {9, 16}, {17, 32}, {33, 64}, {64, 64}, {65, 128}, {129, 256}, {1000, 1024}};
    for (const auto& c : cases)
        EXPECT_EQ(math::RoundupSize(c[0]), c[1]) << c[0];
}

TEST(WordMath, SingleWordHelpers)
{
    EXPECT_EQ(math::BytePrecision(0), 0u);
    EXPECT_EQ(math::BytePrecision(0xFF), 1u);
    EXPECT_EQ(math::BytePrecision(0x100), 2u);
    EXPECT_EQ(math::BytePrecision(0x1000000), 4u);
    EXPECT_EQ(math::BitPrecision(0), 0u);
    EXPECT_EQ(math::BitPrecision(1), 1u);
    EXPECT_EQ(math::BitPrecision(0x100), 9u);
    EXPECT_EQ(math::BitPrecision(0x80000000u), 32u);
    EXPECT_EQ(math::Crop(0xFF, 0), 0u);
    EXPECT_EQ(math::Crop(0xFF, 4), 0xFu);
    // Keeping all 32 bits is a case of its own, because shifting a 32-bit value by 32 is undefined
    // in C++.
    EXPECT_EQ(math::Crop(0x12345678, 32), 0x12345678u);
    EXPECT_EQ(math::Parity(0), 0u);
    EXPECT_EQ(math::Parity(0x80000001u), 0u);
    // Parity is 1 for an odd number of set bits: three here, two in the line above.
    EXPECT_EQ(math::Parity(0x80000003u), 1u);
}

TEST(WordMath, DecodeAndEncodeAreBigEndian)
{
    const unsigned char bytes[] = {1, 2, 3, 4, 5};
    word w[2] = {JUNK, JUNK};
    math::Decode(w, 2, bytes, 5);
    // The last four bytes form word 0 and the leading 1 goes into word 1.
    EXPECT_EQ(w[0], 0x02030405u);
    EXPECT_EQ(w[1], 1u);

    unsigned char out8[8];
    math::Encode(out8, 8, w, 2);
    const unsigned char want8[] = {0, 0, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(std::vector<unsigned char>(out8, out8 + 8), std::vector<unsigned char>(want8, want8 + 8));

    unsigned char out3[3];
    // With too little room Encode keeps the low bytes 3, 4, 5 and drops the high ones without a
    // sign.
    math::Encode(out3, 3, w, 2);
    EXPECT_EQ(out3[0], 3);
    EXPECT_EQ(out3[1], 4);
    EXPECT_EQ(out3[2], 5);

    // Leading bytes beyond the words are dropped, missing words zeroed.
    word four[4] = {JUNK, JUNK, JUNK, JUNK};
    math::Decode(four, 4, bytes, 5);
    EXPECT_EQ(four[2], 0u);
    EXPECT_EQ(four[3], 0u);
    word one[1];
    math::Decode(one, 1, bytes, 5);
    EXPECT_EQ(one[0], 0x02030405u);
}

TEST(WordMath, CarriesAndBorrows)
{
    word ones[4] = {~0u, ~0u, ~0u, ~0u};
    // The carry runs through all four words and out at the top, leaving zeros. Decrement then
    // borrows all the way back to all ones.
    EXPECT_EQ(math::Increment(ones, 4), 1u);
    for (word v : ones)
        EXPECT_EQ(v, 0u);
    EXPECT_EQ(math::Decrement(ones, 4), 1u);
    for (word v : ones)
        EXPECT_EQ(v, ~0u);

    word a[2] = {~0u, ~0u}, b[2] = {1, 0}, c[2];
    EXPECT_EQ(math::Add(c, a, b, 2), 1u);
    EXPECT_EQ(c[0], 0u);
    EXPECT_EQ(c[1], 0u);
    // 1 - (2^64 - 1) wraps to 2, and the returned borrow is the only sign that the true result is
    // negative.
    EXPECT_EQ(math::Subtract(c, b, a, 2), 1u);
    EXPECT_EQ(c[0], 2u);
    EXPECT_EQ(c[1], 0u);
    EXPECT_EQ(math::Compare(a, b, 2), 1);
    EXPECT_EQ(math::Compare(b, a, 2), -1);
    EXPECT_EQ(math::Compare(a, a, 2), 0);
}

TEST(WordMath, OneWordMultipliers)
{
    std::vector<word> B = {5, 6, 7, 8, 9, 10, 11, 12};
    const unsigned NB = 8;
    // With a zero high word, the multipliers 0, 1 and 2^32 - 1 are the extremes that a shortcut
    // for one-word factors has to get right.
    for (word m : {0u, 1u, 0xFFFFFFFFu})
    {
        word A[2] = {m, 0};
        // The product fills NA + NB = 10 words; the eleventh is the guard.
        std::vector<word> R(NB + 2 + 1, JUNK), T(NB + 2);
        math::Multiply(R.data(), T.data(), A, 2, B.data(), NB);
        unsigned long long carry = 0;
        for (unsigned i = 0; i < NB; ++i)
        {
            // Schoolbook reference: for the largest m the first step is 5 * 0xFFFFFFFF =
            // 0x4FFFFFFFB, which stores 0xFFFFFFFB and carries 4.
            unsigned long long v = static_cast<unsigned long long>(B[i]) * m + carry;
            EXPECT_EQ(R[i], static_cast<word>(v)) << m << " word " << i;
            carry = v >> 32;
        }
        EXPECT_EQ(R[NB], static_cast<word>(carry));
        EXPECT_EQ(R[NB + 1], 0u);
        EXPECT_EQ(R[NB + 2], JUNK) << "wrote past NA + NB words";
    }
}

TEST(WordMath, SquaringTheSameArrayMatchesTheProductOfCopies)
{
    std::mt19937 gen(7);
    for (unsigned n : {2u, 4u, 8u, 16u, 64u, 128u, 256u, 512u})
    {
        std::vector<word> A(n), copy(n), R1(2 * n), R2(2 * n), T(2 * n);
        for (auto& v : A)
            v = gen();
        copy = A;
        // Passing one array as both factors allows a squaring path. The copy holds equal words at
        // another address, so the second call cannot be recognised as a square by its pointers.
        math::Multiply(R1.data(), T.data(), A.data(), n, A.data(), n);
        math::Multiply(R2.data(), T.data(), A.data(), n, copy.data(), n);
        EXPECT_EQ(R1, R2) << n << " words";
    }
}

// a == q * b + r and r < b, checked with the kernels themselves.
void checkDivision(const std::vector<word>& A, const std::vector<word>& B)
{
    const unsigned NA = static_cast<unsigned>(A.size()), NB = static_cast<unsigned>(B.size());
    // The quotient takes NA - NB + 2 words and the remainder NB, each with one guard word. NA must
    // not be smaller than NB, or the unsigned difference would wrap.
    std::vector<word> Q(NA - NB + 2 + 1, JUNK), R(NB + 1, JUNK), T(NA + 2 * NB + 4);
    math::Divide(R.data(), Q.data(), T.data(), A.data(), NA, B.data(), NB);
    EXPECT_EQ(Q[NA - NB + 2], JUNK) << "quotient overflow";
    EXPECT_EQ(R[NB], JUNK) << "remainder overflow";
    EXPECT_EQ(math::Compare(R.data(), B.data(), NB), -1) << "remainder not below the divisor";

    unsigned NQ = NA - NB + 2;
    // The product has NA + 2 words, so the remainder is widened with zeros before the addition.
    // The two words above A must come out as zero.
    std::vector<word> QB(NQ + NB), TT(NQ + NB), Rp(NQ + NB, 0), sum(NQ + NB);
    math::Multiply(QB.data(), TT.data(), Q.data(), NQ, B.data(), NB);
    for (unsigned i = 0; i < NB; ++i)
        Rp[i] = R[i];
    EXPECT_EQ(math::Add(sum.data(), QB.data(), Rp.data(), NQ + NB), 0u);
    for (unsigned i = 0; i < sum.size(); ++i)
        EXPECT_EQ(sum[i], i < NA ? A[i] : 0u) << "word " << i;
}

TEST(WordMath, DivisionNormalisesAndStaysInBounds)
{
    // Two-word divisor with a zero top word: a whole-word plus bit shift.
    checkDivision({0x12345678, 0x9ABCDEF0, 0x0FEDCBA9, 0x87654321}, {0x00000003, 0});
    checkDivision({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {0x00010001, 0});
    // Top words 0 and 1 after normalisation: the subtraction step.
    checkDivision({0, 0, 0, 0x80000000}, {0, 0x80000000});
    checkDivision({5, 0, 0xFFFFFFFF, 0x7FFFFFFF}, {1, 0x40000000});
    // A zero dividend has to give zero quotient and remainder, not leftover filler.
    checkDivision({0, 0, 0, 0}, {1, 1});
    std::mt19937 gen(11);
    for (int i = 0; i < 300; ++i)
    {
        // Both lengths are even, with 2 to 32 divisor words and up to 30 more in the dividend.
        unsigned NB = 2 * (1 + gen() % 16);
        unsigned NA = NB + 2 * (gen() % 16);
        std::vector<word> A(NA), B(NB);
        for (auto& v : A)
            v = gen() % 4 ? gen() : (gen() % 2 ? ~0u : 0u);
        for (auto& v : B)
            v = gen() % 4 ? gen() : (gen() % 2 ? ~0u : 0u);
        // The divisor must not have its two top words both zero. For a two-word divisor this also
        // rules out division by zero.
        if (B[NB - 1] == 0 && B[NB - 2] == 0)
            B[NB - 2] = 1 + gen() % 5;
        checkDivision(A, B);
    }
}

TEST(WordMath, AlmostInverse)
{
    const word M[2] = {9, 0};
    word R[2] = {JUNK, JUNK}, T[8];
    const word six[2] = {6, 0};
    // 6 and 9 share the factor 3, so there is no inverse, and R is cleared to say so.
    EXPECT_EQ(math::AlmostInverse(R, T, six, 2, M, 2), 0u);
    EXPECT_EQ(R[0], 0u);
    EXPECT_EQ(R[1], 0u);

    const word one[2] = {1, 0};
    const word bigM[4] = {0x1234567F, 0xFFFFFFFF, 0x87654321, 0x1};
    word R4[4], T4[16];
    // The return value is again 0, this time with a valid result: 1 is its own inverse and needs
    // no halving. Only R tells the two cases apart.
    EXPECT_EQ(math::AlmostInverse(R4, T4, one, 2, bigM, 4), 0u);
    EXPECT_EQ(R4[0], 1u);
    EXPECT_EQ(R4[1] | R4[2] | R4[3], 0u);

    // With the halving step the result is the true inverse.
    const word a[4] = {0x0BADF00D, 0x12345, 0, 0};
    unsigned k = math::AlmostInverse(R4, T4, a, 4, bigM, 4);
    // The kernel returns the inverse times 2^k modulo M, so k halvings remove the extra factor.
    // Halving modulo M needs an odd modulus, which bigM is.
    math::DivideByPower2Mod(R4, R4, k, bigM, 4);
    word P[8], TP[8], Q[6], Rem[4], TD[8 + 2 * 4 + 4];
    math::Multiply(P, TP, R4, 4, a, 4);
    // The product is twice as long as the modulus, so its remainder is taken with Divide: 8 - 4 +
    // 2 = 6 quotient words and 8 + 2 * 4 + 4 = 20 words of scratch.
    math::Divide(Rem, Q, TD, P, 8, bigM, 4);
    EXPECT_EQ(Rem[0], 1u);
    EXPECT_EQ(Rem[1] | Rem[2] | Rem[3], 0u);
}

} // namespace
