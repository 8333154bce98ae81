// Random operands of 1 to 64 words (and the hard shapes: zero, one word,
// all ones, powers of two and their neighbours) checked against libcrypto.

#include <gtest/gtest.h>

#include "BnBridge.h"
#include "Toolbox/crypto/CCpuFeatures.h"
#include "Toolbox/crypto/bigint/BigInteger.h"
#include "Toolbox/crypto/bigint/IfmaMontgomery.h"

using Algos::BigInteger;
using namespace bnbridge;

namespace
{

// Remainder in [0, |d|) and the matching quotient: a = q d + r.
void euclidean(BIGNUM* q, BIGNUM* r, const BIGNUM* a, const BIGNUM* d, BN_CTX* ctx)
{
    // BN_div alone truncates toward zero, so the remainder is fixed first and subtracted from a,
    // which leaves an exact multiple of d. For a = -7 and d = 2, r is 1, t is -8 and q is -4,
    // where plain truncation would give -3. Since r is written before a is read again, the two
    // must be different objects.
    BN_nnmod(r, a, d, ctx);
    Bn t = newBn();
    BN_sub(t.get(), a, r);
    BN_div(q, nullptr, t.get(), d, ctx);
}

// Each kernel the machine offers: the vector exponentiation, the 64-bit
// multiply-accumulate loops, and the portable loops.
enum Kernels
{
    VECTOR,
    SCALAR,
    PORTABLE
};

// The parameter picks the kernel and the test bodies never look at it, so each check holds for all
// three.
class BigIntegerDifferential : public ::testing::TestWithParam<Kernels>
{
protected:
    void SetUp() override
    {
        // PORTABLE turns both switches off, SCALAR leaves only the general acceleration on, and
        // VECTOR turns both on.
        Algos::CCpuFeatures::setAccelerationEnabled(GetParam() != PORTABLE);
        Algos::IfmaMontgomery::setEnabled(GetParam() == VECTOR);
    }
    void TearDown() override
    {
        // The switches are static and outlive the fixture, so both go back on for whatever test
        // runs next in the same process.
        Algos::CCpuFeatures::setAccelerationEnabled(true);
        Algos::IfmaMontgomery::setEnabled(true);
    }
    // gtest builds a new fixture for each test and parameter, so the fixed seed gives every kernel
    // the same operands and a failure can be repeated.
    std::mt19937_64 gen{20240611};
    BnCtx ctx{BN_CTX_new()};
};

TEST_P(BigIntegerDifferential, AddSubtractMultiply)
{
    for (int i = 0; i < 4000; ++i)
    {
        BigInteger a = withRandomSign(gen, drawOperand(gen, 64));
        BigInteger b = withRandomSign(gen, drawOperand(gen, 64));
        Bn A = toBn(a), B = toBn(b), R = newBn();

        BN_add(R.get(), A.get(), B.get());
        ASSERT_EQ(hex(a.Plus(b)), hex(R.get())) << hex(a) << " + " << hex(b);
        // The in-place operators are checked on a copy, because a is still needed unchanged for
        // the difference and the products.
        BigInteger acc(a);
        acc += b;
        ASSERT_EQ(hex(acc), hex(R.get()));

        BN_sub(R.get(), A.get(), B.get());
        ASSERT_EQ(hex(a.Minus(b)), hex(R.get())) << hex(a) << " - " << hex(b);
        acc = a;
        acc -= b;
        ASSERT_EQ(hex(acc), hex(R.get()));

        BN_mul(R.get(), A.get(), B.get(), ctx.get());
        ASSERT_EQ(hex(a.Times(b)), hex(R.get())) << hex(a) << " * " << hex(b);
        // Here both operands of Times are the same object, a case that the random pair above does
        // not reach.
        BN_sqr(R.get(), A.get(), ctx.get());
        ASSERT_EQ(hex(a.Times(a)), hex(R.get())) << hex(a) << " squared";

        // Results never carry a negative zero.
        EXPECT_FALSE(a.Minus(a).IsNegative());
    }
}

TEST_P(BigIntegerDifferential, DivideAndRemainderWithSignedRules)
{
    for (int i = 0; i < 4000; ++i)
    {
        BigInteger a = withRandomSign(gen, drawOperand(gen, 64));
        // The divisor's maximum width is drawn first, from 1 to 64 words, so long dividends over
        // short divisors turn up often.
        BigInteger d = withRandomSign(gen, drawOperand(gen, 1 + static_cast<unsigned>(gen() % 64)));
        // Zero is one of the shapes drawOperand returns, and Divide throws on it.
        if (!d)
            d = BigInteger(3u);
        Bn A = toBn(a), D = toBn(d), Q = newBn(), R = newBn();
        euclidean(Q.get(), R.get(), A.get(), D.get(), ctx.get());

        BigInteger r, q;
        BigInteger::Divide(r, q, a, d);
        ASSERT_EQ(hex(q), hex(Q.get())) << hex(a) << " / " << hex(d);
        ASSERT_EQ(hex(r), hex(R.get())) << hex(a) << " % " << hex(d);
        // The hex comparison cannot see a negative zero, since BN_set_negative leaves a zero
        // BIGNUM unsigned. The sign therefore needs its own check.
        ASSERT_FALSE(r.IsNegative());
        ASSERT_EQ(hex(a.Modulo(d)), hex(R.get()));
        ASSERT_EQ(hex(a.DividedBy(d)), hex(Q.get()));

        // One-word divisors: floor division, except powers of two, which
        // shift the magnitude and keep the sign.
        unsigned w = static_cast<unsigned>(gen());
        // Powers of two and the divisors 3 and 5 follow their own rules but would hardly ever come
        // from a full-width draw, so they are forced in. The power may be 1, from a shift of 0.
        if (gen() % 4 == 0)
            w = 1u << (gen() % 32);
        if (gen() % 8 == 0)
            w = gen() % 2 ? 3 : 5;
        // Only the full-width draw can leave 0 here. It must go, because 0 would pass the
        // power-of-two test below and the search for its shift would find no match.
        if (w == 0)
            w = 7;
        Bn W = newBn();
        BN_set_word(W.get(), w);
        BigInteger::word wr;
        BigInteger wq;
        BigInteger::Divide(wr, wq, a, w);
        // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 6 & 5 is 4.
        if ((w & (w - 1)) == 0)
        {
            Bn shifted = newBn();
            int shift = 0;
            while ((1u << shift) != w)
                ++shift;
            // BN_rshift also moves the magnitude and keeps the sign, so -7 over 4 is -1 on both
            // sides, where floor division would give -2.
            BN_rshift(shifted.get(), A.get(), shift);
            ASSERT_EQ(hex(wq), hex(shifted.get())) << hex(a) << " / " << w;
            // The remainder that goes with the shifted quotient is that of the magnitude: 3 for -7
            // over 4.
            Bn absA(BN_dup(A.get()));
            BN_set_negative(absA.get(), 0);
            ASSERT_EQ(wr, BN_mod_word(absA.get(), w));
        }
        else
        {
            euclidean(Q.get(), R.get(), A.get(), W.get(), ctx.get());
            ASSERT_EQ(hex(wq), hex(Q.get())) << hex(a) << " / " << w;
            ASSERT_EQ(wr, BN_get_word(R.get()));
        }
        // Modulo keeps the non-negative rule for powers of two as well: -7 mod 4 is 1, although
        // Divide reported 3 for the same pair.
        euclidean(Q.get(), R.get(), A.get(), W.get(), ctx.get());
        ASSERT_EQ(a.Modulo(w), BN_get_word(R.get())) << hex(a) << " mod " << w;
    }
}

TEST_P(BigIntegerDifferential, ShiftsActOnTheMagnitude)
{
    for (int i = 0; i < 1000; ++i)
    {
        BigInteger a = withRandomSign(gen, drawOperand(gen, 64));
        // Operands have at most 2048 bits and shifts reach 2099, so some right shifts push every
        // bit out.
        unsigned n = static_cast<unsigned>(gen() % 2100);
        Bn A = toBn(a), R = newBn();
        BN_lshift(R.get(), A.get(), static_cast<int>(n));
        ASSERT_EQ(hex(a << n), hex(R.get()));
        BN_rshift(R.get(), A.get(), static_cast<int>(n));
        BigInteger s = a >> n;
        ASSERT_EQ(hex(s), hex(R.get()));
        if (!s)
        {
            ASSERT_FALSE(s.IsNegative());
        }
    }
}

TEST_P(BigIntegerDifferential, ModularExponentiation)
{
    for (int i = 0; i < 400; ++i)
    {
        BigInteger x = withRandomSign(gen, drawOperand(gen, 64));
        BigInteger e = drawOperand(gen, 1 + static_cast<unsigned>(gen() % 64));
        BigInteger m = drawOperand(gen, 64);
        // Montgomery multiplication needs an odd modulus, so both parities must be covered. A
        // drawn zero becomes 1 here, which brings in the modulus 1; on every fourth round it stays
        // zero and is replaced below.
        if (i % 4 != 0 && m.IsEven())
            ++m; // mostly odd moduli, some even ones
        if (!m)
            m = BigInteger(97u);
        Bn X = toBn(x), E = toBn(e), M = toBn(m), R = newBn();
        ASSERT_EQ(BN_mod_exp(R.get(), X.get(), E.get(), M.get(), ctx.get()), 1);
        // Reduced modulo 1, x^0 would be 0, so the reference is overwritten to match the rule of
        // a_exp_b_mod_c.
        if (!e)
            BN_one(R.get()); // exponent 0 gives 1 for every modulus
        ASSERT_EQ(hex(BigInteger::a_exp_b_mod_c(x, e, m)), hex(R.get()))
            << hex(x) << " ^ " << hex(e) << " mod " << hex(m);
    }
}

TEST_P(BigIntegerDifferential, ModularExponentiationAtSizeBoundaries)
{
    // Moduli up to 4160 bits, among them the largest and smallest of each
    // count of 52-bit digits that fits a number of vector registers; short
    // exponents keep it quick.
    std::vector<unsigned> sizes;
    for (unsigned regs = 1; regs <= 10; ++regs)
    {
        // For regs = 1 this is 52 * 7 - 2 = 362 bits, with 363 as its neighbour; for regs = 10 the
        // pair is 4106 and 4107.
        unsigned top = 52 * (8 * regs - 1) - 2;
        sizes.push_back(top);
        sizes.push_back(top + 1);
    }
    for (int i = 0; i < 20; ++i)
        sizes.push_back(2049 + static_cast<unsigned>(gen() % 2112));
    for (unsigned bits : sizes)
    {
        std::vector<unsigned char> bytes((bits + 7) / 8);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(gen());
        BigInteger m(bytes.data(), static_cast<unsigned>(bytes.size()));
        // Reducing below 2^(bits - 1) and then adding that power sets the top bit, so m has
        // exactly the wanted length. With bits = 5, 22 becomes 6 + 16 = 22 and 9 becomes 9 + 16 =
        // 25.
        m = m.Modulo(BigInteger::Power2(bits - 1)).Plus(BigInteger::Power2(bits - 1));
        // The increment cannot lengthen m, because the largest even value of this length is 2^bits
        // - 2.
        if (m.IsEven())
            ++m;
        // The base may be wider than the modulus, up to 13 words against 362 bits, so it must be
        // reduced first.
        BigInteger x = withRandomSign(gen, drawOperand(gen, bits / 32 + 2));
        BigInteger e = drawOperand(gen, 3);
        Bn X = toBn(x), E = toBn(e), M = toBn(m), R = newBn();
        ASSERT_EQ(BN_mod_exp(R.get(), X.get(), E.get(), M.get(), ctx.get()), 1);
        if (!e)
            BN_one(R.get());
        ASSERT_EQ(hex(BigInteger::a_exp_b_mod_c(x, e, m)), hex(R.get())) << bits << " bits";
        ASSERT_EQ(m.BitCount(), bits);
    }
}

TEST_P(BigIntegerDifferential, LargeProductsAndQuotients)
{
    // Sizes past the schoolbook thresholds, balanced and unbalanced.
    for (int i = 0; i < 60; ++i)
    {
        BigInteger a = withRandomSign(gen, drawOperand(gen, 600));
        // Odd rounds allow both operands 600 words; even rounds hold b to 150, for lopsided
        // products.
        BigInteger b = withRandomSign(gen, drawOperand(gen, i % 2 ? 600 : 150));
        Bn A = toBn(a), B = toBn(b), R = newBn(), Q = newBn();
        BN_mul(R.get(), A.get(), B.get(), ctx.get());
        ASSERT_EQ(hex(a.Times(b)), hex(R.get()));
        BN_sqr(R.get(), A.get(), ctx.get());
        ASSERT_EQ(hex(a.Times(a)), hex(R.get()));
        if (!!b)
        {
            // The square gives a dividend of up to 1200 words, twice the widest divisor.
            BigInteger big = a.Times(a);
            Bn BIG = toBn(big);
            euclidean(Q.get(), R.get(), BIG.get(), B.get(), ctx.get());
            BigInteger r, q;
            BigInteger::Divide(r, q, big, b);
            ASSERT_EQ(hex(q), hex(Q.get()));
            ASSERT_EQ(hex(r), hex(R.get()));
        }
    }
}

// Inverse and gcd run on the word kernels alone; once is enough.
class BigIntegerInverseDifferential : public ::testing::Test
{
protected:
    std::mt19937_64 gen{5150};
    BnCtx ctx{BN_CTX_new()};
};

TEST_F(BigIntegerInverseDifferential, InverseAndGcd)
{
    for (int i = 0; i < 1500; ++i)
    {
        BigInteger a = drawOperand(gen, 64);
        BigInteger m = drawOperand(gen, 1 + static_cast<unsigned>(gen() % 64));
        // Moduli 0 and 1 are left out here; the one-word check below covers 1.
        if (m <= Algos::One)
            m = BigInteger(10u);
        if (gen() % 4 == 0)
            a.Negate();
        Bn A = toBn(a), M = toBn(m), R = newBn();
        // On success the returned pointer is R itself, so it must not be freed separately; null
        // means there is no inverse. InverseMod reports that case as zero.
        BIGNUM* inv = BN_mod_inverse(R.get(), A.get(), M.get(), ctx.get());
        BigInteger got = a.InverseMod(m);
        if (inv)
        {
            ASSERT_EQ(hex(got), hex(R.get())) << hex(a) << " ^-1 mod " << hex(m);
        }
        else
        {
            ASSERT_TRUE(!got) << hex(a) << " has no inverse mod " << hex(m);
        }

        BigInteger b = drawOperand(gen, 64);
        Bn B = toBn(b);
        Bn absA(BN_dup(A.get()));
        BN_set_negative(absA.get(), 0);
        BN_gcd(R.get(), absA.get(), B.get(), ctx.get());
        // Euclid keeps the sign of a that divides b, and gcd(0, b) is b.
        BigInteger expected = fromBn(R.get());
        // Zero has to be tested first, since b.Modulo(a) would throw on it. When a divides b the
        // result is a with its sign, so gcd(-3, 6) is -3 where libcrypto gives 3.
        if (!a)
            expected = b;
        else if (!b.Modulo(a))
            expected = a;
        ASSERT_EQ(hex(BigInteger::Gcd(a, b)), hex(expected)) << "gcd(" << hex(a) << ", " << hex(b) << ")";

        // The remainder is at most 0xFFFFFFFE, so adding 1 gives 1 to 0xFFFFFFFF and never zero.
        unsigned wm = static_cast<unsigned>(gen() % 0xFFFFFFFF) + 1;
        Bn WM = newBn();
        BN_set_word(WM.get(), wm);
        BIGNUM* winv = BN_mod_inverse(R.get(), A.get(), WM.get(), ctx.get());
        BigInteger::word w = a.InverseMod(wm);
        // Modulo 1 the only residue is 0, so 0 is expected there whatever libcrypto returns.
        if (winv && wm > 1)
        {
            ASSERT_EQ(w, BN_get_word(R.get())) << hex(a) << " ^-1 mod " << wm;
        }
        else
        {
            ASSERT_EQ(w, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, BigIntegerDifferential, ::testing::Values(VECTOR, SCALAR, PORTABLE),
                         [](const ::testing::TestParamInfo<Kernels>& i) {
                             // The name ends the test's full name, as in
                             // Kernels/BigIntegerDifferential.InverseAndGcd-style listings with
                             // /Vector appended, so one kernel can be picked with a filter.
                             return i.param == VECTOR ? "Vector" : i.param == SCALAR ? "Scalar" : "Portable";
                         });

} // namespace
