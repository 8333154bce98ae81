// Big-integer rules that a plain comparison with libcrypto does not cover:
// byte forms, sizing, the signed and one-word division rules, the edge
// values of the number-theory operations, random draws and refusals.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BnBridge.h"
#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/bigint/BigInteger.h"
#include "Toolbox/crypto/exceptions/CInvalidDataValue.h"

using Algos::BigInteger;
using Algos::ByteArray;
using Algos::CInvalidDataValue;
using Algos::One;
using Algos::Zero;
using bnbridge::hex;
using bnbridge::ScriptedRandom;
using bnbridge::SeededRandom;

namespace
{

// Builds a signed value from its magnitude, because the one-word constructor takes an unsigned
// number. The magnitude must fit in an unsigned int.
BigInteger N(long v)
{
    BigInteger r(static_cast<unsigned>(v < 0 ? -v : v));
    if (v < 0)
        r.Negate();
    return r;
}

// Copies only the bytes within the array's length, so anything left in the buffer beyond it does
// not affect a comparison.
std::vector<unsigned char> bytesOf(const ByteArray& a)
{
    return std::vector<unsigned char>(a.getData(), a.getData() + a.getLength());
}

TEST(BigInteger, ByteForms)
{
    // The bytes are read most significant first, so this is 256 with two leading zeros. They fill
    // one word, yet two are allocated.
    const unsigned char raw[] = {0, 0, 1, 0};
    BigInteger v(raw, 4);
    EXPECT_EQ(v, N(256));
    EXPECT_EQ(v.getAllocatedWords(), 2u);
    EXPECT_EQ(bytesOf(v.GetBytes()), (std::vector<unsigned char>{1, 0}));
    EXPECT_EQ(BigInteger().GetBytes().getLength(), 0);
    EXPECT_EQ(BigInteger(raw, 0), Zero);
    // The signed form puts a zero byte in front when the top bit is set, as in 0x80, so that the
    // value does not read as negative. 127 needs no such byte.
    EXPECT_EQ(bytesOf(N(128).GetSignedValue()), (std::vector<unsigned char>{0, 0x80}));
    EXPECT_EQ(bytesOf(N(127).GetSignedValue()), (std::vector<unsigned char>{0x7F}));
    EXPECT_EQ(BigInteger().GetSignedValue().getLength(), 0);

    ByteArray out(64, 32);
    out.insertData(raw, 4);
    N(0x1234).GetBytes(out);
    EXPECT_EQ(bytesOf(out), (std::vector<unsigned char>{0x12, 0x34}));
    // The array first received four bytes with a 1 in third place. Writing the two-byte value must
    // shorten it and also clear what lay behind.
    EXPECT_EQ(out.getData()[2], 0);
    EXPECT_EQ(BigInteger(ByteArray(raw, 4)), N(256));
}

TEST(BigInteger, SizingRules)
{
    const unsigned char raw[20] = {1};
    EXPECT_EQ(BigInteger(raw, 20).getAllocatedWords(), 8u); // RoundupSize((20 + 3) / 4)
    // Bit 64 lies in the third word, which rounds up to 4. Bit 200 lies in the seventh, which
    // rounds up to 8.
    EXPECT_EQ(BigInteger::Power2(64).getAllocatedWords(), 4u);
    EXPECT_EQ(BigInteger::Power2(200).getAllocatedWords(), 8u);
    // The shift leaves 2^10, which fits one word, so the copy below gets the smallest size rather
    // than the 8 words of the source.
    BigInteger small = BigInteger::Power2(200) >> 190;
    EXPECT_EQ(BigInteger(small).getAllocatedWords(), 2u); // copies size to the significant words
    // The second argument is a number of words to make room for, and 9 rounds up to 16.
    EXPECT_EQ(BigInteger(5u, 9u).getAllocatedWords(), 16u);
    // A carry out of the top doubles the word count.
    BigInteger top = BigInteger::Power2(64);
    --top;
    // top is 2^64 - 1, two words of all ones. Its copy holds just those two words, so the
    // increment carries out of the storage and has to enlarge it.
    BigInteger two(top);
    EXPECT_EQ(two.getAllocatedWords(), 2u);
    ++two;
    EXPECT_EQ(two.getAllocatedWords(), 4u);
    EXPECT_EQ(two, BigInteger::Power2(64));
    BigInteger sum = BigInteger(top).Plus(One);
    EXPECT_EQ(sum.getAllocatedWords(), 4u);
    EXPECT_EQ(sum, BigInteger::Power2(64));
    // The square of 2^64 - 1 takes 128 bits, exactly four words.
    EXPECT_EQ(top.Times(top).getAllocatedWords(), 4u);
}

// Each row satisfies a = q * d + r with r from 0 to |d| - 1. For -7 and -2 that is 4 * -2 + 1, so
// the quotient moves away from zero to keep r non-negative.
TEST(BigInteger, SignedDivisionTable)
{
    struct Case
    {
        long a, d, q, r;
    } cases[] = {
        {-7, 2, -4, 1}, {7, -2, -3, 1}, {-7, -2, 4, 1}, {7, 2, 3, 1}, {-6, 2, -3, 0},
        {-6, -3, 2, 0}, {0, -5, 0, 0},  {-1, 7, -1, 6}, {3, 7, 0, 3}, {-3, -7, 1, 4},
    };
    for (const Case& c : cases)
    {
        BigInteger r, q;
        BigInteger::Divide(r, q, N(c.a), N(c.d));
        EXPECT_EQ(q, N(c.q)) << c.a << " / " << c.d;
        EXPECT_EQ(r, N(c.r)) << c.a << " % " << c.d;
        // The row 0 / -5 has operands of different sign and a zero quotient, which must still come
        // out without a sign.
        EXPECT_FALSE(q.IsNegative() && !q) << "negative zero quotient";
        EXPECT_EQ(N(c.a).DividedBy(N(c.d)), N(c.q));
        EXPECT_EQ(N(c.a).Modulo(N(c.d)), N(c.r));
    }
    EXPECT_EQ(N(-7).Modulo(3u), 2u);
    EXPECT_EQ(N(-6).Modulo(3u), 0u);
    // One-word Modulo has no exception for powers of two: -7 is -2 * 4 + 1.
    EXPECT_EQ(N(-7).Modulo(4u), 1u);
}

TEST(BigInteger, OneWordDivisorsOfPowerOfTwoShiftTheMagnitude)
{
    EXPECT_EQ(N(-7).DividedBy(4u), N(-1)); // toward zero
    // The magnitude gives 7 = 2 * 3 + 1. As the dividend is negative and the remainder is not
    // zero, the quotient becomes -3 and the remainder 3 - 1 = 2.
    EXPECT_EQ(N(-7).DividedBy(3u), N(-3)); // floor
    EXPECT_EQ(N(-7).DividedBy(1u), N(-7));
    EXPECT_EQ(N(-1).DividedBy(2u), Zero);
    EXPECT_FALSE(N(-1).DividedBy(2u).IsNegative());
    BigInteger::word r;
    BigInteger q;
    BigInteger::Divide(r, q, N(-7), 4u);
    EXPECT_EQ(q, N(-1));
    // Quotient and remainder describe the magnitude here, 7 = 1 * 4 + 3, with the sign put on the
    // quotient alone.
    EXPECT_EQ(r, 3u); // low bits of the magnitude, no adjustment
    BigInteger::Divide(r, q, N(-7), 3u);
    EXPECT_EQ(q, N(-3));
    EXPECT_EQ(r, 2u);
    // An exact division needs no correction, so the quotient stays -2 and the remainder 0.
    BigInteger::Divide(r, q, N(-6), 3u);
    EXPECT_EQ(q, N(-2));
    EXPECT_EQ(r, 0u);
    // Remainders by 3 and 5 sum the words: 2^32 leaves 1 modulo both.
    BigInteger v = BigInteger::Power2(32);
    ++v;
    EXPECT_EQ(v.Modulo(3u), 2u);
    EXPECT_EQ(v.Modulo(5u), 2u);
}

TEST(BigInteger, PowerOfTwoDivision)
{
    BigInteger r, q;
    // The last argument is the exponent, not the divisor. This function rounds down, so -7 over 4
    // gives -2 and 1, unlike Divide with the one-word divisor 4, which gives -1 and 3.
    BigInteger::DivideByPowerOf2(r, q, N(-7), 2);
    EXPECT_EQ(q, N(-2));
    EXPECT_EQ(r, N(1));
    BigInteger::DivideByPowerOf2(r, q, N(13), 2);
    EXPECT_EQ(q, N(3));
    EXPECT_EQ(r, N(1));
    BigInteger::DivideByPowerOf2(r, q, BigInteger::Power2(70), 70);
    EXPECT_EQ(q, One);
    EXPECT_EQ(r, Zero);
}

TEST(BigInteger, SignAtZero)
{
    BigInteger m1 = N(-1);
    // The shift empties the magnitude, and the sign has to be dropped with it.
    m1 >>= 1;
    EXPECT_EQ(m1, Zero);
    EXPECT_FALSE(m1.IsNegative());
    BigInteger z;
    // Stepping down from zero turns the number negative, and the increment below crosses back the
    // other way.
    --z;
    EXPECT_EQ(z, N(-1));
    BigInteger back = N(-1);
    ++back;
    EXPECT_EQ(back, Zero);
    EXPECT_FALSE(back.IsNegative());
    EXPECT_FALSE((-Zero).IsNegative());
    EXPECT_FALSE(N(-5).Plus(N(5)).IsNegative());
    EXPECT_FALSE(N(-5).Times(Zero).IsNegative());
    // Between two negative numbers the larger magnitude is the smaller value.
    EXPECT_EQ(N(-5).Compare(N(-3)), -1);
    EXPECT_EQ(N(-5).Compare(N(3)), -1);
    EXPECT_EQ(N(5).Compare(N(3)), 1);
    // A shift that rounded down would give -2; this one halves the magnitude 3 to 1 and keeps the
    // sign.
    EXPECT_EQ(N(-3) >> 1, N(-1));
    EXPECT_EQ(N(-3) << 4, N(-48));
}

TEST(BigInteger, ModularExponentiationEdges)
{
    // Exponent 0 gives 1 even for modulus 1, where any other exponent gives 0, and for a negative
    // modulus.
    for (long m : {1L, 2L, 7L, 100L, -7L})
        EXPECT_EQ(BigInteger::a_exp_b_mod_c(N(5), Zero, N(m)), One) << m;
    EXPECT_EQ(BigInteger::a_exp_b_mod_c(N(3), N(5), N(7)), N(5));
    // A negative base still gives a non-negative result: -27 = -4 * 7 + 1.
    EXPECT_EQ(BigInteger::a_exp_b_mod_c(N(-3), N(3), N(7)), N(1)); // -27 mod 7
    EXPECT_EQ(BigInteger::a_exp_b_mod_c(N(-2), N(1), N(7)), N(5));
    EXPECT_EQ(BigInteger::a_exp_b_mod_c(N(3), N(-5), N(7)), N(5)); // exponent sign ignored
    EXPECT_EQ(BigInteger::a_exp_b_mod_c(N(3), N(5), N(1)), Zero);
    // 2^10 is 1024, reduced by an even and then an odd modulus, since Montgomery arithmetic serves
    // only odd ones.
    EXPECT_EQ(BigInteger::a_exp_b_mod_c(N(2), N(10), N(1000)), N(24));
    EXPECT_EQ(BigInteger::a_exp_b_mod_c(N(2), N(10), N(1001)), N(23));
    EXPECT_EQ(BigInteger::a_times_b_mod_c(N(-3), N(5), N(7)), N(6));
}

TEST(BigInteger, InverseGcdAndRoots)
{
    EXPECT_EQ(N(3).InverseMod(N(7)), N(5));
    // 2 and 4 share a factor, so no inverse exists, and zero is returned instead of an exception.
    EXPECT_EQ(N(2).InverseMod(N(4)), Zero);
    EXPECT_EQ(N(3).InverseMod(N(8)), N(3));
    EXPECT_EQ(N(10).InverseMod(N(7)), N(5));
    // -3 is 4 modulo 7, and 4 * 2 = 8 leaves 1.
    EXPECT_EQ(N(-3).InverseMod(N(7)), N(2));
    EXPECT_EQ(N(1).InverseMod(N(8)), N(1));
    EXPECT_EQ(N(7).InverseMod(N(12)), N(7));
    EXPECT_EQ(N(3).InverseMod(7u), 5u);
    EXPECT_EQ(N(2).InverseMod(4u), 0u);
    EXPECT_EQ(N(-3).InverseMod(7u), 2u);

    EXPECT_EQ(BigInteger::Gcd(N(12), N(18)), N(6));
    EXPECT_EQ(BigInteger::Gcd(N(0), N(5)), N(5));
    EXPECT_EQ(BigInteger::Gcd(N(5), N(0)), N(5));
    // -3 divides 6 and is returned as it stands, so a gcd can be negative.
    EXPECT_EQ(BigInteger::Gcd(N(-3), N(6)), N(-3));

    // The root is rounded down, and a negative number gives zero rather than an error.
    EXPECT_EQ(N(15).SquareRoot(), N(3));
    EXPECT_EQ(N(16).SquareRoot(), N(4));
    EXPECT_EQ(N(0).SquareRoot(), Zero);
    EXPECT_EQ(N(-4).SquareRoot(), Zero);
    EXPECT_TRUE(N(16).IsSquare());
    EXPECT_FALSE(N(15).IsSquare());
    EXPECT_TRUE(N(0).IsSquare());
    EXPECT_FALSE(N(-4).IsSquare());
    BigInteger big = BigInteger::Power2(1001);
    big += N(12345);
    BigInteger root = big.SquareRoot();
    // These two bounds hold only for the rounded-down root: root^2 <= big < (root + 1)^2.
    EXPECT_LE(root.Times(root), big);
    BigInteger next = root.Plus(One);
    EXPECT_GT(next.Times(next), big);
}

TEST(BigInteger, ZeroDivisorsAndModuliAreRefused)
{
    BigInteger r, q;
    BigInteger::word w;
    EXPECT_THROW(BigInteger::Divide(r, q, N(7), Zero), CInvalidDataValue);
    EXPECT_THROW(BigInteger::Divide(w, q, N(7), 0u), CInvalidDataValue);
    EXPECT_THROW(BigInteger::PositiveDivide(r, q, N(7), Zero), CInvalidDataValue);
    EXPECT_THROW(N(7).DividedBy(Zero), CInvalidDataValue);
    EXPECT_THROW(N(7).DividedBy(0u), CInvalidDataValue);
    EXPECT_THROW(N(7).Modulo(Zero), CInvalidDataValue);
    EXPECT_THROW(N(7).Modulo(0u), CInvalidDataValue);
    EXPECT_THROW(BigInteger::a_exp_b_mod_c(N(3), N(5), Zero), CInvalidDataValue);
    // Exponent 0 gives 1 for every other modulus, but that rule must not hide a zero modulus.
    EXPECT_THROW(BigInteger::a_exp_b_mod_c(N(3), Zero, Zero), CInvalidDataValue);
    EXPECT_THROW(BigInteger::a_times_b_mod_c(N(3), N(5), Zero), CInvalidDataValue);
    // No inverse modulo zero; a negative modulus means its magnitude.
    EXPECT_EQ(N(3).InverseMod(Zero), Zero);
    EXPECT_EQ(N(3).InverseMod(0u), 0u);
    EXPECT_EQ(N(3).InverseMod(N(-7)), N(5));
    // The modulus counts as 8, and 10 leaves 2, which shares a factor with it.
    EXPECT_EQ(N(10).InverseMod(N(-8)), Zero);
}

TEST(BigInteger, RandomDrawsTakeTheStatedBytes)
{
    ScriptedRandom fixed({0xAB, 0xCD});
    BigInteger v;
    // Even a range holding a single number takes one byte from the source, so the second scripted
    // byte stays unused.
    v.Randomize(fixed, N(42), N(42));
    EXPECT_EQ(v, N(42));
    EXPECT_EQ(fixed.getCount(), 1u);

    ScriptedRandom zeroBits({0xFF});
    v.Randomize(zeroBits, 0);
    EXPECT_EQ(v, Zero);
    EXPECT_EQ(zeroBits.getCount(), 1u);

    ScriptedRandom eight({0xFF, 0x5A});
    // A draw of n bits takes n / 8 + 1 bytes: 1 for 0 bits, and 2 for both 8 and 12. The first
    // byte is the most significant and is cropped to the n % 8 bits still needed.
    v.Randomize(eight, 8);
    EXPECT_EQ(v, N(0x5A)); // first byte cropped to nothing
    EXPECT_EQ(eight.getCount(), 2u);

    ScriptedRandom twelve({0xFF, 0xFF});
    v.Randomize(twelve, 12);
    EXPECT_EQ(v, N(0xFFF));

    // Rejection: a range of 5 draws 3-bit values until one is at most 5.
    ScriptedRandom reject({7, 6, 4});
    // 7 and 6 exceed the range and are thrown away. 4 is accepted and added to the minimum, giving
    // 14 after three bytes.
    v.Randomize(reject, N(10), N(15));
    EXPECT_EQ(v, N(14));
    EXPECT_EQ(reject.getCount(), 3u);

    SeededRandom seeded(99);
    BigInteger lo = N(-1000), hi = BigInteger::Power2(300);
    bool sawNegative = false;
    for (int i = 0; i < 200; ++i)
    {
        BigInteger x(seeded, lo, hi);
        EXPECT_GE(x, lo);
        EXPECT_LE(x, hi);
        sawNegative |= x.IsNegative();
    }
    // The range above has only 1000 negative numbers against 2^300 others, so this wholly negative
    // range is what sets sawNegative.
    for (int i = 0; i < 200; ++i)
    {
        BigInteger x(seeded, N(-10), N(-1));
        EXPECT_GE(x, N(-10));
        EXPECT_LE(x, N(-1));
        sawNegative |= x.IsNegative();
    }
    EXPECT_TRUE(sawNegative);
    EXPECT_THROW(v.Randomize(seeded, N(5), N(4)), CInvalidDataValue);
    EXPECT_THROW(BigInteger(seeded, N(5), N(-5)), CInvalidDataValue);
}

TEST(BigInteger, TypedDrawOfAnyNumberInAResidueClass)
{
    SeededRandom seeded(5);
    bool saw13 = false, saw17 = false;
    for (int i = 0; i < 100; ++i)
    {
        BigInteger v;
        // The last two arguments are a residue and a modulus. Between 10 and 20 only 13 and 17
        // leave 1 when divided by 4, and both must turn up within the 100 draws.
        ASSERT_TRUE(v.Randomize(seeded, N(10), N(20), BigInteger::ANY, N(1), N(4)));
        ASSERT_TRUE(v == N(13) || v == N(17)) << hex(v);
        saw13 |= v == N(13);
        saw17 |= v == N(17);
    }
    EXPECT_TRUE(saw13 && saw17);
    BigInteger v(77u);
    // 10, 11 and 12 leave 2, 3 and 0, so no candidate exists. This form reports failure by
    // returning false and leaves v as it was.
    EXPECT_FALSE(v.Randomize(seeded, N(10), N(12), BigInteger::ANY, N(1), N(4)));
    EXPECT_FALSE(v.Randomize(seeded, N(10), N(20), static_cast<BigInteger::RandomNumberType>(2), N(1), N(4)));
    EXPECT_EQ(v, N(77));
    // A reversed range returns false here, whereas the untyped Randomize throws.
    EXPECT_FALSE(v.Randomize(seeded, N(20), N(10), BigInteger::ANY, Zero, One));
    EXPECT_FALSE(v.Randomize(seeded, N(10), N(20), BigInteger::ANY, Zero, Zero));
    EXPECT_TRUE(v.Randomize(seeded, N(10), N(20), BigInteger::ANY, Zero, One));
    EXPECT_TRUE(v >= N(10) && v <= N(20));
}

TEST(BigInteger, TextAndConversions)
{
    EXPECT_EQ(BigInteger("255"), N(255));
    EXPECT_EQ(BigInteger("FFh"), N(255));
    EXPECT_EQ(BigInteger("0xff"), N(255));
    // The 0x prefix takes precedence over the binary suffix, so the final b is a hexadecimal digit
    // and the value is 27.
    EXPECT_EQ(BigInteger("0x1b"), N(27));
    EXPECT_EQ(BigInteger("1010b"), N(10));
    EXPECT_EQ(BigInteger("17o"), N(15));
    EXPECT_EQ(BigInteger("-1 000"), N(-1000));
    EXPECT_EQ(BigInteger("123456789012345678901234567890"), bnbridge::fromHex("18EE90FF6C373E0EE4E3F0AD2"));

    EXPECT_EQ(N(-5).ConvertToLong(), -5);
    EXPECT_EQ(N(0x7FFFFFFF).ConvertToLong(), 0x7FFFFFFF);
    // The limit is 31 bits of magnitude with either sign, even on platforms where long is wider.
    EXPECT_TRUE(N(0x7FFFFFFF).IsConvertableToLong());
    EXPECT_TRUE(N(-0x7FFFFFFF).IsConvertableToLong());
    EXPECT_FALSE(BigInteger(0x80000000u).IsConvertableToLong());
    EXPECT_FALSE(BigInteger::Power2(40).IsConvertableToLong());

    BigInteger b;
    // Setting a bit beyond the current words makes the number grow, while reading one beyond them,
    // as below, gives 0.
    b.SetBit(100);
    EXPECT_EQ(b, BigInteger::Power2(100));
    EXPECT_EQ(b.GetBit(100), 1);
    EXPECT_EQ(b.GetBit(5000), 0);
    // Byte 0 is the least significant, so these calls put 0x1234 in the low bits and leave bit 100
    // set. That makes 101 bits, hence 13 bytes and 4 words.
    b.SetByte(0, 0x34);
    b.SetByte(1, 0x12);
    EXPECT_EQ(b.GetBits(0, 16), 0x1234u);
    EXPECT_EQ(b.GetByte(1), 0x12);
    EXPECT_EQ(b.BitCount(), 101u);
    EXPECT_EQ(b.ByteCount(), 13u);
    EXPECT_EQ(b.WordCount(), 4u);
    EXPECT_TRUE(N(1).IsUnit());
    EXPECT_TRUE(N(-1).IsUnit());
    // Among the integers only 1 and -1 have an inverse, each being its own; for others the result
    // is zero.
    EXPECT_EQ(N(-1).MultiplicativeInverse(), N(-1));
    EXPECT_EQ(N(2).MultiplicativeInverse(), Zero);
}

} // namespace
