// Primality against libcrypto, the prime search in ranges and residue
// classes, and the number-theory helpers.

#include <gtest/gtest.h>

#include <vector>

#include "BnBridge.h"
#include "Toolbox/crypto/bigint/BigInteger.h"
#include "Toolbox/crypto/bigint/NumberTheory.h"
#include "Toolbox/crypto/bigint/PrimeSieve.h"
#include "Toolbox/crypto/bigint/PrimeTable.h"

using Algos::BigInteger;
using Algos::One;
using Algos::Two;
using Algos::Zero;
using namespace bnbridge;

namespace
{

// Holds the primality tests, prime searches and modular helpers to answers worked out another way:
// by libcrypto, by a plain sieve, by a recurrence or by hand. The fixture converts values to
// libcrypto's type for each check and hands back random primes from it. Operands drawn from its
// seeded generator repeat from run to run, while primes made by libcrypto differ each time, so
// many messages print the operands in hex. Small signed literals pass through the helper below,
// which takes magnitudes that fit 32 bits.
BigInteger N(long v)
{
    // The constructor gets the magnitude and the sign is applied afterwards, so -7 is built as 7
    // and then negated.
    BigInteger r(static_cast<unsigned>(v < 0 ? -v : v));
    if (v < 0)
        r.Negate();
    return r;
}

class NumberTheory : public ::testing::Test
{
protected:
    // BN_check_prime returns 1 for a prime, 0 for a composite and a negative value on error, so an
    // error counts as not prime here. The temporary from toBn lives until the end of the full
    // expression, which keeps its raw pointer valid during the call.
    bool bnPrime(const BigInteger& n) { return BN_check_prime(toBn(n).get(), ctx.get(), nullptr) == 1; }
    BigInteger bnRandomPrime(int bits)
    {
        Bn p = newBn();
        // EXPECT rather than ASSERT, because the fatal macros return without a value and so
        // compile only in void functions. The 0 asks for an ordinary prime, not a safe one.
        EXPECT_EQ(BN_generate_prime_ex(p.get(), bits, 0, nullptr, nullptr, nullptr), 1);
        return fromBn(p.get());
    }
    BnCtx ctx{BN_CTX_new()};
    // gtest builds a new fixture for each test, so every test starts from the same sequence
    // whatever ran before it.
    std::mt19937_64 gen{77};
};

TEST_F(NumberTheory, PrimeTableHoldsThePrimesTo32719)
{
    const unsigned* t = Algos::PrimeTable::get();
    EXPECT_EQ(t[0], 2u);
    // 4003 is the 552nd prime, so it belongs at index 551; a missing or doubled entry below it
    // would shift it.
    EXPECT_EQ(t[551], 4003u);
    EXPECT_EQ(t[Algos::PrimeTable::SIZE - 1], 32719u);
    for (unsigned i = 0; i + 1 < Algos::PrimeTable::SIZE; ++i)
        ASSERT_LT(t[i], t[i + 1]);
}

TEST_F(NumberTheory, SmallNumbersAgreeWithLibcrypto)
{
    // libcrypto around both ends of the table, a plain sieve for the rest.
    for (unsigned n = 0; n < 3000; ++n)
        ASSERT_EQ(Algos::IsPrime(BigInteger(n)), bnPrime(BigInteger(n))) << n;
    for (unsigned n = 32600; n < 33000; ++n)
        ASSERT_EQ(Algos::IsPrime(BigInteger(n)), bnPrime(BigInteger(n))) << n;
    // Far beyond the last table prime, so most of these values cannot be settled by a table
    // lookup.
    const unsigned limit = 300000;
    std::vector<bool> composite(limit, false);
    composite[0] = composite[1] = true;
    // Smaller multiples of i were struck by a smaller prime, so striking starts at i * i. The
    // outer loop ends after 547, as 548 * 548 = 300304 is past the limit.
    for (unsigned i = 2; i * i < limit; ++i)
        if (!composite[i])
            for (unsigned j = i * i; j < limit; j += i)
                composite[j] = true;
    for (unsigned n = 0; n < limit; ++n)
        ASSERT_EQ(Algos::IsPrime(BigInteger(n)), !composite[n]) << n;
}

TEST_F(NumberTheory, EdgeValues)
{
    for (long n : {2L, 3L, 32719L, 32749L, 1000003L})
        EXPECT_TRUE(Algos::IsPrime(N(n))) << n;
    // 32721 = 3 * 10907 is the first odd number after the table's last prime, so merely being
    // absent from the table must not decide the answer.
    for (long n : {1L, 0L, -7L, 32721L})
        EXPECT_FALSE(Algos::IsPrime(N(n))) << n;
    // The square of the last table prime is caught only if trial division includes that last
    // entry. The next square, of 32749, has no factor in the table and must be rejected by the
    // later tests.
    EXPECT_FALSE(Algos::IsPrime(N(32719).Times(N(32719))));
    EXPECT_FALSE(Algos::IsPrime(N(32749).Times(N(32749))));
    EXPECT_TRUE(Algos::IsPrime(N(999999937))); // prime below 32719^2: trial division alone
    // True means a divisor was found. 91 = 7 * 13, so bounds 8 and 7 reach the factor 7, while
    // bound 6 leaves only 2, 3 and 5.
    EXPECT_TRUE(Algos::TrialDivision(N(91), 8));
    EXPECT_TRUE(Algos::TrialDivision(N(91), 7)); // bound is the next table prime
    EXPECT_FALSE(Algos::TrialDivision(N(91), 6));
    // The sense is reversed against TrialDivision: true means that no table prime divides the
    // number.
    EXPECT_TRUE(Algos::SmallDivisorsTest(N(32749).Times(N(32771))));
    EXPECT_FALSE(Algos::SmallDivisorsTest(N(32719).Times(N(3))));
    SeededRandom rng(3);
    EXPECT_TRUE(Algos::RabinMillerTest(rng, N(999999937), 10));
    // 2047 = 23 * 89 passes the strong test for base 2, so the rejection has to come from other
    // random bases. The seeded source makes the outcome repeatable.
    EXPECT_FALSE(Algos::RabinMillerTest(rng, N(2047), 20));
    // With zero rounds no base gets a say, and the usual base range 2 to n - 2 is empty for 3
    // anyway.
    EXPECT_TRUE(Algos::RabinMillerTest(rng, N(3), 0));
    EXPECT_TRUE(Algos::VerifyPrime(rng, N(1000003)));
    EXPECT_TRUE(N(1000003).IsProbablePrime(rng, 10));

    EXPECT_TRUE(Algos::IsSmallPrime(N(32719)));
    EXPECT_FALSE(Algos::IsSmallPrime(N(32749)));
    EXPECT_FALSE(Algos::IsSmallPrime(N(-3)));
    EXPECT_TRUE(Algos::IsStrongProbablePrime(N(2), N(3)));
    EXPECT_FALSE(Algos::IsStrongProbablePrime(N(21), N(3)));  // shares the base
    EXPECT_TRUE(Algos::IsStrongProbablePrime(N(2047), N(2))); // the first base-2 strong pseudoprime
    EXPECT_FALSE(Algos::IsStrongProbablePrime(N(2047), N(3)));
    EXPECT_FALSE(Algos::IsPrime(N(2047)));
}

TEST_F(NumberTheory, ProductsAndSquaresOfPrimesAreComposite)
{
    for (int i = 0; i < 60; ++i)
    {
        // At least 16 bits means at least 32768, which is above the last table prime 32719, so no
        // factor used here can be found by trial division.
        int bits = 16 + static_cast<int>(gen() % 500);
        BigInteger p = bnRandomPrime(bits);
        // Every third round reuses p, giving 20 squares and 40 products. Squares need their own
        // rounds because a Lucas test finds no parameter with symbol -1 for them.
        BigInteger q = i % 3 ? bnRandomPrime(16 + static_cast<int>(gen() % 500)) : p;
        BigInteger n = p.Times(q);
        ASSERT_FALSE(Algos::IsPrime(n)) << hex(p) << " * " << hex(q);
        ASSERT_FALSE(bnPrime(n));
        ASSERT_TRUE(Algos::IsPrime(p)) << hex(p);
    }
    // Products of primes just above the table, which trial division misses.
    for (unsigned a : {32749u, 32771u, 40009u, 65521u})
        for (unsigned b : {32749u, 32771u, 40009u, 65521u})
            EXPECT_FALSE(Algos::IsPrime(N(a).Times(N(b))));
}

TEST_F(NumberTheory, LargePrimesAndOddNumbersAgreeWithLibcrypto)
{
    for (int bits : {512, 640, 768, 1024})
    {
        BigInteger p = bnRandomPrime(bits);
        EXPECT_TRUE(Algos::IsPrime(p)) << bits;
        // Each partial test may err only by passing a composite, so a real prime has to pass every
        // one of them on its own.
        EXPECT_TRUE(Algos::IsStrongLucasProbablePrime(p));
        EXPECT_TRUE(Algos::IsLucasProbablePrime(p));
        EXPECT_TRUE(Algos::IsFermatProbablePrime(p, N(2)));
    }
    // Given a null argument, these functions allocate a new BIGNUM that the caller owns, hence the
    // BN_free at the end of each pass.
    const BIGNUM* fixed[] = {BN_get_rfc2409_prime_768(nullptr), BN_get_rfc2409_prime_1024(nullptr),
                             BN_get_rfc3526_prime_1536(nullptr), BN_get_rfc3526_prime_2048(nullptr)};
    for (const BIGNUM* b : fixed)
    {
        BigInteger p = fromBn(b);
        EXPECT_TRUE(Algos::IsPrime(p)) << BN_num_bits(b);
        // p is odd, so p + 2 is odd too and a mere check for even numbers cannot explain the
        // rejection.
        EXPECT_FALSE(Algos::IsPrime(p.Plus(Two)));
        BN_free(const_cast<BIGNUM*>(b));
    }
    for (int i = 0; i < 300; ++i)
    {
        BigInteger n = drawOperand(gen, 1 + static_cast<unsigned>(gen() % 32));
        // Even numbers would be refused at once and test little; a draw of 0 becomes 1.
        if (n.IsEven())
            ++n;
        ASSERT_EQ(Algos::IsPrime(n), bnPrime(n)) << hex(n);
    }
}

TEST_F(NumberTheory, StrongLucasRefusesSquaresWithoutAParameter)
{
    // 137^2: every b^2 - 4 up to b = 129 is coprime to it, so the symbol
    // stays 1 until the square check.
    EXPECT_FALSE(Algos::IsStrongLucasProbablePrime(N(137 * 137)));
    EXPECT_FALSE(Algos::IsLucasProbablePrime(N(137 * 137)));
    BigInteger p = bnRandomPrime(200);
    EXPECT_FALSE(Algos::IsStrongLucasProbablePrime(p.Times(p)));
    EXPECT_TRUE(Algos::IsStrongLucasProbablePrime(N(32749)));
    EXPECT_FALSE(Algos::IsStrongLucasProbablePrime(N(1)));
    // 2 is the one even number to accept; 1 and 4 beside it must be refused.
    EXPECT_TRUE(Algos::IsStrongLucasProbablePrime(N(2)));
    EXPECT_FALSE(Algos::IsStrongLucasProbablePrime(N(4)));
}

TEST_F(NumberTheory, JacobiAndLucas)
{
    for (int i = 0; i < 500; ++i)
    {
        BigInteger b = drawOperand(gen, 8);
        // The Jacobi symbol is defined for an odd positive lower argument only. Over 1 it is 1 for
        // every a, so 1 is swapped for 9.
        if (b.IsEven())
            ++b;
        if (b == One)
            b = N(9);
        BigInteger a = withRandomSign(gen, drawOperand(gen, 8));
        if (i % 5 == 0)
        { // a common factor gives 0
            // The factor is odd, from 3 to 41, so b stays odd after the multiplication.
            BigInteger f = N(3 + 2 * static_cast<long>(gen() % 20));
            a = a.Times(f);
            b = b.Times(f);
        }
        // BN_kronecker reports an error as -2, which can never equal a valid symbol, so a
        // libcrypto failure shows up as a mismatch.
        int want = BN_kronecker(toBn(a).get(), toBn(b).get(), ctx.get());
        ASSERT_EQ(Algos::Jacobi(a, b), want) << hex(a) << " / " << hex(b);
    }
    EXPECT_EQ(Algos::Jacobi(N(6), N(9)), 0);
    // The nonzero squares modulo 7 are 1, 2 and 4, so 2 gives 1 and 3 gives -1.
    EXPECT_EQ(Algos::Jacobi(N(2), N(7)), 1);
    EXPECT_EQ(Algos::Jacobi(N(3), N(7)), -1);

    // V_e(p, 1) by its recurrence, for odd and even moduli.
    for (long n : {1000003L, 1000000L, 97L, 1L})
    {
        BigInteger mod = N(n), p = N(123457);
        BigInteger v0 = Two, v1 = p;
        // Holds for modulus 1 as well, where a reduced result would be 0: exponent 0 returns the
        // plain 2.
        EXPECT_EQ(Algos::Lucas(Zero, p, mod), Two);
        EXPECT_EQ(Algos::Lucas(One, p, mod), p); // unreduced
        for (unsigned e = 2; e < 150; ++e)
        {
            // V_e = p * V_(e-1) - V_(e-2), starting from V_0 = 2 and V_1 = p, so V_2 = p^2 - 2.
            // The reference values are kept as full integers and reduced only for the comparison.
            BigInteger v2 = p.Times(v1).Minus(v0);
            v0 = v1;
            v1 = v2;
            ASSERT_EQ(Algos::Lucas(BigInteger(e), p, mod), v1.Modulo(mod)) << e << " mod " << n;
        }
    }
}

TEST_F(NumberTheory, FirstPrime)
{
    // p is both the start of the search and its result: from 14 it moves to 17.
    BigInteger p = N(14);
    EXPECT_TRUE(Algos::FirstPrime(p, N(100), Zero, One));
    EXPECT_EQ(p, N(17));
    p = N(8);
    EXPECT_FALSE(Algos::FirstPrime(p, N(10), Zero, One));
    // After a failure p may have moved past the limit, here from 8 to 11 with a limit of 10, so
    // only the return value tells whether it is usable.
    EXPECT_EQ(p, N(11));
    p = N(2);
    EXPECT_TRUE(Algos::FirstPrime(p, N(50), N(4), N(6))); // gcd 2: only 2 qualifies
    EXPECT_EQ(p, N(2));
    p = N(3);
    EXPECT_FALSE(Algos::FirstPrime(p, N(50), N(4), N(6)));
    p = N(1);
    EXPECT_FALSE(Algos::FirstPrime(p, N(50), N(4), Zero));

    // Above the table the search runs over odd numbers and the sieve.
    for (unsigned start : {32720u, 40000u, 1000000u, 123456789u})
    {
        p = BigInteger(start);
        ASSERT_TRUE(Algos::FirstPrime(p, BigInteger::Power2(40), Zero, One));
        unsigned expect = start;
        // Stepping through every integer shows that the search returned the nearest prime and did
        // not skip one.
        while (!bnPrime(BigInteger(expect)))
            ++expect;
        EXPECT_EQ(p, BigInteger(expect)) << start;
    }
    p = BigInteger::Power2(255);
    ASSERT_TRUE(Algos::FirstPrime(p, BigInteger::Power2(256), N(3), N(4)));
    EXPECT_EQ(p.Modulo(4u), 3u);
    EXPECT_TRUE(bnPrime(p));
    // The same start and class, searched one by one. Primes near 2^255 lie about 177 apart and
    // half of them are 3 modulo 4, so some 350 steps are to be expected.
    BigInteger q = BigInteger::Power2(255);
    while (!(bnPrime(q) && q.Modulo(4u) == 3))
        ++q;
    EXPECT_EQ(p, q);
}

TEST_F(NumberTheory, PrimeSieveLeavesTheTablePrimesItself)
{
    Algos::PrimeSieve sieve(N(2), N(60), One);
    std::vector<long> got;
    BigInteger x;
    while (sieve.NextCandidate(x))
        got.push_back(x.ConvertToLong());
    EXPECT_EQ(got, (std::vector<long>{2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59}));

    // Windows of 32768 candidates follow each other.
    BigInteger first = BigInteger::Power2(80);
    ++first;
    // The start is odd and the step is 2, so only odd numbers are candidates. About 70000 of them
    // need a third window, since two cover 65536.
    Algos::PrimeSieve wide(first, first.Plus(N(2 * 70000)), Two);
    unsigned survivors = 0;
    while (wide.NextCandidate(x))
    {
        ASSERT_FALSE(Algos::PrimeTable::hasFactor(x));
        ++survivors;
    }
    // By Mertens' theorem about 10.8 percent of odd numbers have no prime factor up to 32719, or
    // some 7560 of 70000. One window alone would leave about 3500 and fail the lower bound.
    EXPECT_GT(survivors, 5000u);
    EXPECT_LT(survivors, 10000u);

    Algos::PrimeSieve backwards(N(100), N(10), One);
    EXPECT_FALSE(backwards.NextCandidate(x));
    // A step of 0 would never reach the end of the range, so there must be no candidate at all.
    Algos::PrimeSieve still(N(10), N(100), Zero);
    EXPECT_FALSE(still.NextCandidate(x));
}

TEST_F(NumberTheory, GeneratedPrimesFallInTheRangeAndClass)
{
    SeededRandom rng(4242);
    struct Case
    {
        BigInteger min, max, equiv, mod;
    };
    // Both top bits are set: a number of at least 0.75 * 2^512 squares to at least 0.5625 *
    // 2^1024, so two such primes always multiply to 1024 bits.
    BigInteger rsaMin = BigInteger::Power2(511).Plus(BigInteger::Power2(510));
    BigInteger rsaMax = BigInteger::Power2(512).Minus(One);
    // Each row holds both ends of the range, then residue and modulus; residue 0 modulo 1 places
    // no restriction.
    std::vector<Case> cases = {
        {rsaMin, rsaMax, Zero, One},
        {rsaMin, rsaMax, N(3), N(4)},
        {rsaMin, rsaMax, N(2), N(3)},
        {rsaMin, rsaMax, N(1), N(65537)},
        {N(10), N(20), N(1), N(4)},
        {N(1000), N(1100), Zero, One},
        {BigInteger::Power2(100), BigInteger::Power2(100).Plus(N(2000)), Zero, One},
    };
    for (const Case& c : cases)
    {
        for (int i = 0; i < 3; ++i)
        {
            BigInteger p;
            ASSERT_TRUE(p.Randomize(rng, c.min, c.max, BigInteger::PRIME, c.equiv, c.mod)) << hex(c.min);
            EXPECT_GE(p, c.min);
            EXPECT_LE(p, c.max);
            EXPECT_EQ(p.Modulo(c.mod), c.equiv);
            EXPECT_TRUE(bnPrime(p)) << hex(p);
        }
    }
    BigInteger p;
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE(p.Randomize(rng, N(10), N(20), BigInteger::PRIME, N(1), N(4)));
        // 11 and 19 also lie in the range but are 3 modulo 4, which leaves 13 and 17.
        EXPECT_TRUE(p == N(13) || p == N(17)) << hex(p);
    }
    // No prime in [24, 28]: the existence check ends the tries.
    EXPECT_FALSE(p.Randomize(rng, N(24), N(28), BigInteger::PRIME, Zero, One));
    EXPECT_FALSE(p.Randomize(rng, N(30), N(20), BigInteger::PRIME, Zero, One));
}

TEST_F(NumberTheory, ProvablePrimes)
{
    SeededRandom rng(8);
    for (unsigned bits : {2u, 3u, 17u, 31u, 64u, 200u, 512u})
    {
        BigInteger m = Algos::MaurerProvablePrime(rng, bits);
        BigInteger h = Algos::MihailescuProvablePrime(rng, bits);
        // The size is exact and not an upper bound, down to 2 bits, where only 2 and 3 are
        // possible.
        EXPECT_EQ(m.BitCount(), bits);
        EXPECT_EQ(h.BitCount(), bits);
        EXPECT_TRUE(bnPrime(m)) << hex(m);
        EXPECT_TRUE(bnPrime(h)) << hex(h);
    }
    // No prime has a single bit, so the result is zero instead of a prime.
    EXPECT_EQ(Algos::MaurerProvablePrime(rng, 1), Zero);
}

TEST_F(NumberTheory, ChineseRemaindersAndRoots)
{
    BigInteger p = bnRandomPrime(128), q = bnRandomPrime(128);
    BigInteger xp = N(123456), xq = N(987654);
    BigInteger x = Algos::CRT(xp, p, xq, q);
    // Both residues are far below the 128-bit primes, so they come back unchanged and can be
    // compared directly.
    EXPECT_EQ(x.Modulo(p), xp);
    EXPECT_EQ(x.Modulo(q), xq);

    // 1000003 is 3 modulo 4 and the others are 1 modulo 4, so both ways to a root are used.
    // 998244353 - 1 is divisible by 2^23, which makes the general method work through a long chain
    // of squarings.
    for (long prime : {1000003L, 1000033L, 998244353L, 17L})
    {
        BigInteger P = N(prime);
        for (long a : {2L, 3L, 5L, 10L, 16L})
        {
            BigInteger r = Algos::ModularSquareRoot(N(a), P);
            if (Algos::Jacobi(N(a), P) == 1)
            {
                // Squaring accepts either root, since r and P - r are both correct.
                EXPECT_EQ(r.Times(r).Modulo(P), N(a).Modulo(P)) << a << " mod " << prime;
            }
            else if (prime % 4 == 1)
            { // the p = 3 mod 4 shortcut does not check
                EXPECT_EQ(r, Zero) << a << " mod " << prime;
            }
        }
    }
    BigInteger r1, r2;
    // x^2 - 5x + 6 = (x - 2)(x - 3)
    ASSERT_TRUE(Algos::SolveModularQuadraticEquation(r1, r2, One, N(-5), N(6), N(1000003)));
    // The order of the two roots is left open.
    EXPECT_TRUE((r1 == N(2) && r2 == N(3)) || (r1 == N(3) && r2 == N(2)));

    BigInteger e(65537u);
    BigInteger n = p.Times(q);
    BigInteger m = N(42424242);
    BigInteger c = BigInteger::a_exp_b_mod_c(m, e, n);
    // An RSA round trip: the e-th root modulo p * q undoes the power. m is far below n, so it
    // returns unreduced.
    EXPECT_EQ(Algos::ModularRoot(c, e, p, q), m);
    EXPECT_EQ(Algos::FactoringWorkFactor(4), 0u);
    EXPECT_GT(Algos::FactoringWorkFactor(1024), 60u);
}

} // namespace
