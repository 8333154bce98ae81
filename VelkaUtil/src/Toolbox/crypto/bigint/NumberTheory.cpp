/*
 * Tests, finds and generates primes and computes modular roots on top of BigInteger. IsPrime
 * settles small numbers from the prime table and puts larger ones through a strong test to base 3
 * and a strong Lucas test, whose parameter is chosen by Jacobi symbols. FirstPrime follows an
 * arithmetic progression, first through the table and then through a sieve, while the two
 * generators grow a prime from one of about half its size. CRT joins results modulo p and modulo q
 * for the root functions.
 */
#include "Toolbox/crypto/bigint/NumberTheory.h"

#include <algorithm>
#include <cmath>

#include "Toolbox/crypto/bigint/LimbBuffer.h"
#include "Toolbox/crypto/bigint/LimbConvert.h"
#include "Toolbox/crypto/bigint/MontgomeryContext.h"
#include "Toolbox/crypto/bigint/PrimeSieve.h"
#include "Toolbox/crypto/bigint/PrimeTable.h"
#include "Toolbox/crypto/exceptions/CInvalidDataValue.h"
#include "Toolbox/crypto/random/Random.h"

namespace Algos
{

namespace
{

typedef BigInteger::word word;

word wordGcd(word a, word b)
{
    while (b)
    {
        word t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// v must be non-zero, or there is no set bit to stop at. For 40 (101000) the result is 3.
unsigned trailingZeros(const BigInteger& v)
{
    unsigned i = 0;
    while (!v.GetBit(i))
        ++i;
    return i;
}

bool fitsWord(const BigInteger& v)
{
    return !v.IsNegative() && v.WordCount() <= 1;
}

const BigInteger& lastSmallPrimeSquared()
{
    static const BigInteger square(static_cast<unsigned>(PrimeTable::LAST) * PrimeTable::LAST);
    return square;
}

// First b = 3, 5, 7, ... with Jacobi(b^2 - 4, n) != 1; 0 when n turns out
// to be a square at the 64th candidate.
word lucasParameter(const BigInteger& n, int& symbol)
{
    word b = 3;
    for (unsigned i = 1;; ++i, b += 2)
    {
        BigInteger d = BigInteger(b).Times(b).Minus(BigInteger(4u));
        symbol = Jacobi(d, n);
        if (symbol != 1)
            return b;
        // For a square n the symbol is 1 for every candidate that shares no factor with n, so
        // without this check the loop would run on until it met a shared factor.
        if (i == 64 && n.IsSquare())
            return 0;
    }
}

} // namespace

void BuildPrimeTable()
{
    PrimeTable::get();
}

bool IsSmallPrime(const BigInteger& n)
{
    const unsigned* table = PrimeTable::get();
    if (n.IsNegative() || !n)
        return false;
    if (n > BigInteger(PrimeTable::LAST))
        return false;
    // The range check above guarantees that n fits one word, so the lowest word is the whole
    // number.
    unsigned v = n.getWords()[0];
    const unsigned* it = std::lower_bound(table, table + PrimeTable::SIZE, v);
    return it != table + PrimeTable::SIZE && *it == v;
}

// True means a divisor was found, so a prime n below the bound also gives true. The bound itself
// is tried only if it is in the table: 7 tries 2, 3, 5 and 7, and so does 8.
bool TrialDivision(const BigInteger& n, unsigned int bound)
{
    const unsigned* table = PrimeTable::get();
    unsigned i = 0;
    for (; i < PrimeTable::SIZE && table[i] < bound; ++i)
        if (n.Modulo(table[i]) == 0)
            return true;
    if (i < PrimeTable::SIZE && table[i] == bound)
        return n.Modulo(bound) == 0;
    return false;
}

bool SmallDivisorsTest(const BigInteger& n)
{
    // The sense is the reverse of TrialDivision: true means that no factor was found.
    return !PrimeTable::hasFactor(n);
}

bool IsFermatProbablePrime(const BigInteger& n, const BigInteger& b)
{
    if (n <= BigInteger(3u))
        return n == BigInteger(2u) || n == BigInteger(3u);
    return BigInteger::a_exp_b_mod_c(b, n.Minus(One), n) == One;
}

bool IsStrongProbablePrime(const BigInteger& n, const BigInteger& b)
{
    if (n <= BigInteger(3u))
        return n == BigInteger(2u) || n == BigInteger(3u);
    if (n.IsEven())
        return false;
    if (fitsWord(b))
    {
        word bw = b.getWords()[0];
        // gcd(b, n) equals gcd(b, n mod b), so a one-word base needs a single reduction of n. Zero
        // is ruled out first because bw is the divisor.
        if (bw == 0 || wordGcd(bw, n.Modulo(bw)) != 1)
            return false;
    }
    else if (BigInteger::Gcd(b, n) != One)
    {
        return false;
    }
    // Writes n - 1 as 2^a * m with m odd. For n = 13, a = 2 and m = 3; base 2 gives 2^3 = 8, then
    // 8^2 = 64 = 12 mod 13, which is n - 1, so 13 passes.
    BigInteger nm1 = n.Minus(One);
    unsigned a = trailingZeros(nm1);
    BigInteger m = nm1 >> a;
    BigInteger z = BigInteger::a_exp_b_mod_c(b, m, n);
    if (z == One || z == nm1)
        return true;
    for (unsigned i = 1; i < a; ++i)
    {
        z = z.Times(z).Modulo(n);
        if (z == nm1)
            return true;
        // Here 1 is the square of a value that was neither 1 nor n - 1, which cannot happen modulo
        // a prime.
        if (z == One)
            return false;
    }
    return false;
}

bool IsLucasProbablePrime(const BigInteger& n)
{
    if (n <= One)
        return false;
    if (n.IsEven())
        return n == Two;
    int symbol;
    word b = lucasParameter(n, symbol);
    if (b == 0 || symbol == 0)
        return false;
    // The symbol is -1 at this point, and then a prime n must give 2, so another value proves n
    // composite.
    return Lucas(n.Plus(One), BigInteger(b), n) == Two;
}

bool IsStrongLucasProbablePrime(const BigInteger& n)
{
    if (n <= One)
        return false;
    if (n.IsEven())
        return n == Two;
    int symbol;
    word b = lucasParameter(n, symbol);
    if (b == 0 || symbol == 0)
        return false;
    BigInteger n1 = n.Plus(One);
    unsigned a = trailingZeros(n1);
    BigInteger m = n1 >> a;
    BigInteger nm2 = n.Minus(Two);
    BigInteger z = Lucas(m, BigInteger(b), n);
    if (z == Two || z == nm2)
        return true;
    for (unsigned i = 1; i < a; ++i)
    {
        // V(2k) = V(k)^2 - 2 doubles the index on each turn. For n = 7 and b = 3, n + 1 = 2^3 * 1
        // and z goes 3, 9 - 2 = 0 mod 7, 0 - 2 = 5, which is n - 2, so 7 passes.
        z = z.Times(z).Minus(Two).Modulo(n);
        if (z == nm2)
            return true;
        if (z == Two)
            return false;
    }
    return false;
}

bool IsPrime(const BigInteger& n)
{
    if (n <= BigInteger(PrimeTable::LAST))
        return IsSmallPrime(n);
    if (PrimeTable::hasFactor(n))
        return false;
    // A composite number has a prime factor no larger than its square root, so up to this limit a
    // number without a table factor is prime.
    if (n <= lastSmallPrimeSquared())
        return true;
    return IsStrongProbablePrime(n, BigInteger(3u)) && IsStrongLucasProbablePrime(n);
}

bool RabinMillerTest(Random& rng, const BigInteger& n, unsigned int rounds)
{
    if (n <= BigInteger(3u))
        return n == BigInteger(2u) || n == BigInteger(3u);
    // The bases 1 and n - 1 are left out because every odd n passes with them.
    BigInteger upper = n.Minus(Two);
    for (unsigned i = 0; i < rounds; ++i)
    {
        BigInteger b(rng, Two, upper);
        if (!IsStrongProbablePrime(n, b))
            return false;
    }
    return true;
}

bool VerifyPrime(Random& rng, const BigInteger& n)
{
    return IsPrime(n) && RabinMillerTest(rng, n, 50);
}

// Expects an odd, positive bIn. For 6 over 7: taking out the 2 changes nothing since 7 mod 8 is 7,
// then 3 and 7 are both 3 mod 4 and the sign flips, and 7 mod 3 = 1 brings b down to 1, so the
// result is -1.
int Jacobi(const BigInteger& aIn, const BigInteger& bIn)
{
    BigInteger a = aIn.Modulo(bIn), b(bIn);
    int result = 1;
    while (!!a)
    {
        unsigned i = 0;
        while (!a.GetBit(i))
            ++i;
        a >>= i;
        word b8 = b.Modulo(8u);
        if ((i & 1) && (b8 == 3 || b8 == 5))
            result = -result;
        if (a.Modulo(4u) == 3 && b.Modulo(4u) == 3)
            result = -result;
        a.swap(b);
        a = a.Modulo(b);
    }
    // b has become the gcd of the two inputs; anything above 1 is a shared factor, for which the
    // symbol is 0.
    return b.IsUnit() ? result : 0;
}

// Ladder over the bits of e that keeps v = V(k) and w = V(k+1), k being the bits read so far. For
// e = 5 (101) and p = 3, before reduction: v, w start as 3, 7; bit 0 gives 7, 18; bit 1 gives 7 *
// 18 - 3 = 123 = V(5).
BigInteger Lucas(const BigInteger& e, const BigInteger& p, const BigInteger& n)
{
    if (!e)
        return Two;
    unsigned bits = e.BitCount();
    // For e = 1, p comes back as it was passed, not reduced modulo n.
    if (bits == 1)
        return p;
    if (!n)
        throw CInvalidDataValue();
    BigInteger mod = n.AbsoluteValue();
    if (mod.IsOdd() && !mod.IsUnit())
    {
        limbs::size k = (mod.WordCount() + 1) / 2;
        LimbBuffer buf(5 * k);
        limbs::limb* m = buf.get();
        limbs::limb* P = m + k;
        limbs::limb* T = P + k;
        limbs::limb* v = T + k;
        limbs::limb* w = v + k;
        limbs::load(m, mod, k);
        MontgomeryContext ctx(m, k);
        // p and 2 need Montgomery form as well, because they are subtracted from products that
        // carry the factor R.
        limbs::load(P, p.Modulo(mod), k);
        ctx.toMont(P, P);
        limbs::load(T, Two.Modulo(mod), k);
        ctx.toMont(T, T);
        limbs::copy(v, P, k);
        ctx.sqr(w, P);
        ctx.sub(w, w, T);
        for (unsigned i = bits - 1; i-- > 0;)
        {
            // The mixed product needs the old v and the old w, so it is formed before the other
            // value is squared in place.
            if (e.GetBit(i))
            {
                ctx.mul(v, v, w);
                ctx.sub(v, v, P);
                ctx.sqr(w, w);
                ctx.sub(w, w, T);
            }
            else
            {
                ctx.mul(w, v, w);
                ctx.sub(w, w, P);
                ctx.sqr(v, v);
                ctx.sub(v, v, T);
            }
        }
        ctx.fromMont(v, v);
        return limbs::store(v, k);
    }
    // Montgomery reduction needs an odd modulus, so the remaining cases run the same ladder with
    // ordinary remainders.
    BigInteger v(p);
    BigInteger w = p.Times(p).Minus(Two).Modulo(mod);
    for (unsigned i = bits - 1; i-- > 0;)
    {
        if (e.GetBit(i))
        {
            v = v.Times(w).Minus(p).Modulo(mod);
            w = w.Times(w).Minus(Two).Modulo(mod);
        }
        else
        {
            w = v.Times(w).Minus(p).Modulo(mod);
            v = v.Times(v).Minus(Two).Modulo(mod);
        }
    }
    return v;
}

BigInteger InverseLucas(const BigInteger& e, const BigInteger& m, const BigInteger& p, const BigInteger& q,
                        const BigInteger& u)
{
    BigInteger d = m.Times(m).Minus(BigInteger(4u));
    // Indices of V repeat modulo p - Jacobi(d, p), so e is inverted modulo that number. The added
    // 1 keeps the cast away from -1: for p = 11, symbol 1 gives 11 - 2 + 1 = 10 and symbol -1
    // gives 11 - 0 + 1 = 12.
    BigInteger p2 = p.Minus(BigInteger(static_cast<unsigned>(Jacobi(d, p) + 1))).Plus(One);
    BigInteger q2 = q.Minus(BigInteger(static_cast<unsigned>(Jacobi(d, q) + 1))).Plus(One);
    p2 = Lucas(e.InverseMod(p2), m, p);
    q2 = Lucas(e.InverseMod(q2), m, q);
    return CRT(p2, p, q2, q, u);
}

BigInteger InverseLucas(const BigInteger& e, const BigInteger& m, const BigInteger& p, const BigInteger& q)
{
    return InverseLucas(e, m, p, q, p.InverseMod(q));
}

unsigned int PrimeSearchInterval(const BigInteger& max)
{
    return max.BitCount();
}

// p is the lowest number to consider on entry and the prime found on success; a failed search can
// leave it changed.
bool FirstPrime(BigInteger& p, const BigInteger& max, const BigInteger& equiv, const BigInteger& mod)
{
    if (!mod || mod.IsNegative())
        return false;
    BigInteger g = BigInteger::Gcd(equiv, mod);
    // Each member of the progression is a multiple of g, so no prime other than g can be in it.
    if (g != One)
    {
        if (p <= g && g <= max && IsPrime(g))
        {
            p = g;
            return true;
        }
        return false;
    }
    const unsigned* table = PrimeTable::get();
    if (p <= BigInteger(PrimeTable::LAST))
    {
        unsigned from = 0;
        if (!p.IsNegative() && !!p)
        {
            unsigned v = p.getWords()[0];
            from = static_cast<unsigned>(std::lower_bound(table, table + PrimeTable::SIZE, v) - table);
        }
        unsigned i = from;
        if (fitsWord(mod))
        {
            word mw = mod.getWords()[0];
            if (fitsWord(equiv))
            {
                word ew = equiv.getWords()[0];
                // equiv is compared with a remainder, so it has to be given reduced below mod.
                while (i < PrimeTable::SIZE && table[i] % mw != ew)
                    ++i;
            }
            else
            {
                i = PrimeTable::SIZE;
            }
        }
        else
        {
            while (i < PrimeTable::SIZE && BigInteger(table[i]).Modulo(mod) != equiv)
                ++i;
        }
        if (i < PrimeTable::SIZE)
        {
            p = BigInteger(table[i]);
            return p <= max;
        }
        p = BigInteger(PrimeTable::LAST + 1);
    }
    // With an odd mod, even and odd members alternate. Adding the condition "odd" doubles the
    // step: 2 mod 5 becomes 7 mod 10. The last argument is the inverse of mod modulo 2, which is
    // 1. The call recurses once only, since the doubled mod is even.
    if (mod.IsOdd())
        return FirstPrime(p, max, CRT(equiv, mod, One, Two, One), mod.Times(2u));
    // Raises p to the first member not below it: p = 100 with 3 mod 10 adds (3 - 100) mod 10 = 3
    // and gives 103.
    p += equiv.Minus(p).Modulo(mod);
    if (p > max)
        return false;
    PrimeSieve sieve(p, max, mod, 0);
    BigInteger x;
    while (sieve.NextCandidate(x))
    {
        p = x;
        if (IsStrongProbablePrime(x, Two) && IsPrime(x))
            return true;
    }
    return false;
}

BigInteger CRT(const BigInteger& xp, const BigInteger& p, const BigInteger& xq, const BigInteger& q,
               const BigInteger& u)
{
    // u is the inverse of p modulo q. For 2 mod 3 and 3 mod 5, u = 2 and 3 * (2 * (3 - 2) mod 5) +
    // 2 = 8. The result is below p * q when xp is below p.
    return p.Times(u.Times(xq.Minus(xp)).Modulo(q)).Plus(xp);
}

BigInteger CRT(const BigInteger& xp, const BigInteger& p, const BigInteger& xq, const BigInteger& q)
{
    return CRT(xp, p, xq, q, p.InverseMod(q));
}

BigInteger ModularSquareRoot(const BigInteger& a, const BigInteger& p)
{
    // The square of a^((p+1)/4) is a * a^((p-1)/2), which is a only if a is a square modulo p, so
    // this path relies on that.
    if (p.Modulo(4u) == 3)
        return BigInteger::a_exp_b_mod_c(a, p.Plus(One) >> 2, p);
    // Tonelli-Shanks: p - 1 = 2^r q with q odd.
    BigInteger q = p.Minus(One);
    unsigned r = 0;
    while (q.IsEven() && !!q)
    {
        ++r;
        q >>= 1;
    }
    BigInteger n(2u);
    while (Jacobi(n, p) != -1)
        ++n;
    BigInteger y = BigInteger::a_exp_b_mod_c(n, q, p);
    BigInteger x = BigInteger::a_exp_b_mod_c(a, q.Minus(One) >> 1, p);
    BigInteger b = x.Times(x).Modulo(p).Times(a).Modulo(p);
    x = a.Times(x).Modulo(p);
    // x^2 = a * b holds before each turn, so x is the root once b is 1. For p = 17, a = 2: q = 1,
    // r = 4, y = 3, x = 2, b = 2; three squarings take b to 1, so t = 3, x = 6, b = 2 * 9 = 1, and
    // 6^2 = 36 = 2.
    while (b != One)
    {
        unsigned m = 0;
        BigInteger saved(b);
        do
        {
            ++m;
            b = b.Times(b).Modulo(p);
            // For a square a, b reaches 1 in fewer than r squarings; getting to r means there is
            // no root, reported as Zero.
            if (m == r)
                return Zero;
        } while (b != One);
        BigInteger t(y);
        for (unsigned i = 0; i + m + 1 < r; ++i)
            t = t.Times(t).Modulo(p);
        y = t.Times(t).Modulo(p);
        r = m;
        x = x.Times(t).Modulo(p);
        b = saved.Times(y).Modulo(p);
    }
    return x;
}

bool SolveModularQuadraticEquation(BigInteger& r1, BigInteger& r2, const BigInteger& a, const BigInteger& b,
                                   const BigInteger& c, const BigInteger& p)
{
    BigInteger d = b.Times(b).Minus(BigInteger(4u).Times(a).Times(c)).Modulo(p);
    int symbol = Jacobi(d, p);
    if (symbol == -1)
        return false;
    // Dividing by 2a requires that p is odd and does not divide a. For x^2 + x + 1 modulo 7: d =
    // 4, t = 4, s = 2, and the roots are (2 - 1) * 4 = 4 and (-2 - 1) * 4 = 2.
    BigInteger t = a.Times(2u).Modulo(p).InverseMod(p);
    if (symbol == 0)
    {
        r1 = r2 = (-b).Times(t).Modulo(p);
        return true;
    }
    BigInteger s = ModularSquareRoot(d, p);
    r1 = s.Minus(b).Times(t).Modulo(p);
    r2 = (-s).Minus(b).Times(t).Modulo(p);
    return true;
}

BigInteger ModularRoot(const BigInteger& a, const BigInteger& dp, const BigInteger& dq, const BigInteger& p,
                       const BigInteger& q, const BigInteger& u)
{
    BigInteger xp = BigInteger::a_exp_b_mod_c(a, dp, p);
    BigInteger xq = BigInteger::a_exp_b_mod_c(a, dq, q);
    return CRT(xp, p, xq, q, u);
}

BigInteger ModularRoot(const BigInteger& a, const BigInteger& e, const BigInteger& p, const BigInteger& q)
{
    // These inverses exist only if e shares no factor with p - 1 or q - 1.
    BigInteger dp = e.InverseMod(p.Minus(One));
    BigInteger dq = e.InverseMod(q.Minus(One));
    BigInteger u = p.InverseMod(q);
    return ModularRoot(a, dp, dq, p, q, u);
}

namespace
{

// Pocklington: with q prime, q | p - 1 and q^2 > p, a witness a with
// a^(p-1) = 1 and gcd(a^((p-1)/q) - 1, p) = 1 proves p prime.
bool pocklington(const BigInteger& p, const BigInteger& q, const BigInteger& a)
{
    BigInteger pm1 = p.Minus(One);
    if (BigInteger::a_exp_b_mod_c(a, pm1, p) != One)
        return false;
    BigInteger b = BigInteger::a_exp_b_mod_c(a, pm1.DividedBy(q), p);
    return BigInteger::Gcd(b.Minus(One), p) == One;
}

// Below 32719^2 trial division by the table decides primality outright.
BigInteger smallProvablePrime(Random& rng, unsigned bits)
{
    BigInteger lo = BigInteger::Power2(bits - 1), hi = BigInteger::Power2(bits).Minus(One);
    for (;;)
    {
        BigInteger p(rng, lo, hi);
        if (IsPrime(p))
            return p;
    }
}

// Bounds of R for p = 2 R q + 1 of exactly bits bits.
void progressionBounds(unsigned bits, const BigInteger& q, BigInteger& lo, BigInteger& hi)
{
    // For bits = 5 and q = 5: lo = 16 / 10 + 1 = 2 and hi = 30 / 10 = 3, so p is 21 or 31, both of
    // five bits.
    BigInteger twoQ = q.Times(2u);
    lo = BigInteger::Power2(bits - 1).DividedBy(twoQ).Plus(One);
    hi = BigInteger::Power2(bits).Minus(Two).DividedBy(twoQ);
}

// Each level asks for a q of just over half the bits: 64 needs 33, which needs 18, and that is
// drawn directly.
BigInteger provablePrime(Random& rng, unsigned bits, bool walk)
{
    if (bits < 2)
        return Zero;
    if (bits <= 30)
        return smallProvablePrime(rng, bits);
    // q^2 > p needs q of more than half the bits.
    BigInteger q = provablePrime(rng, (bits + 1) / 2 + 1, walk);
    BigInteger lo, hi;
    progressionBounds(bits, q, lo, hi);
    BigInteger r(rng, lo, hi);
    for (;;)
    {
        BigInteger p = r.Times(q).Times(2u).Plus(One);
        // R moves on before p is tested, so a rejected p is not simply tried again. Walking wraps
        // from hi to lo and so stays within the bounds.
        if (walk)
        {
            ++r;
            if (r > hi)
                r = lo;
        }
        else
        {
            r.Randomize(rng, lo, hi);
        }
        if (p.BitCount() != bits || PrimeTable::hasFactor(p))
            continue;
        if (pocklington(p, q, Two) || pocklington(p, q, BigInteger(rng, BigInteger(3u), p.Minus(Two))))
            return p;
    }
}

} // namespace

BigInteger MaurerProvablePrime(Random& rng, unsigned int bits)
{
    return provablePrime(rng, bits, false);
}

BigInteger MihailescuProvablePrime(Random& rng, unsigned int bits)
{
    return provablePrime(rng, bits, true);
}

unsigned int FactoringWorkFactor(unsigned int n)
{
    // At n = 4 the formula gives about 4.7 - 5, and a negative value cannot be converted to
    // unsigned. At n = 5 it gives about 0.6, cut to 0.
    if (n < 5)
        return 0;
    double x = static_cast<double>(n);
    return static_cast<unsigned int>(2.4 * std::pow(x, 1.0 / 3.0) * std::pow(std::log(x), 2.0 / 3.0) - 5);
}

unsigned int DiscreteLogWorkFactor(unsigned int n)
{
    return FactoringWorkFactor(n);
}

} // namespace Algos
