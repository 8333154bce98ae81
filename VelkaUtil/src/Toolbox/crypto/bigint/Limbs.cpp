/*
 * Implements unsigned arithmetic on arrays of 64-bit limbs, least significant limb first, with
 * lengths passed by the caller. The low-level loops return the carry, borrow or shifted-out bits,
 * and the larger routines feed that value into the next limb up. Products start in mul or sqr,
 * which use the basecase loops for short operands and split longer ones by Karatsuba, with
 * assembly kernels taking over where they are available. Division estimates one quotient limb at a
 * time and corrects it with the same add and subtract loops. Nothing here allocates: the caller
 * passes scratch, sized for products by mul_scratch and sqr_scratch.
 */
#include "Toolbox/crypto/bigint/Limbs.h"
#include "Toolbox/crypto/bigint/LimbsAsm.h"

namespace Algos
{
namespace limbs
{

int cmp(const limb* a, const limb* b, size n)
{
    while (n--)
    {
        if (a[n] != b[n])
            return a[n] > b[n] ? 1 : -1;
    }
    return 0;
}

// Compares numbers of different lengths. Leading zero limbs are dropped first, so that a longer
// length really means a larger value and cmp can run on equal lengths.
int cmp2(const limb* a, size na, const limb* b, size nb)
{
    na = normalized(a, na);
    nb = normalized(b, nb);
    if (na != nb)
        return na > nb ? 1 : -1;
    return cmp(a, b, na);
}

// r may be a or b, because both limbs at an index are read before that index is written. kara_mul
// relies on this.
std::uint64_t add_n(limb* r, const limb* a, const limb* b, size n)
{
    std::uint64_t c = 0;
    for (size i = 0; i < n; ++i)
    {
        dlimb s = static_cast<dlimb>(a[i]) + b[i] + c;
        r[i] = static_cast<std::uint64_t>(s);
        c = static_cast<std::uint64_t>(s >> 64);
    }
    return c;
}

std::uint64_t sub_n(limb* r, const limb* a, const limb* b, size n)
{
    std::uint64_t c = 0;
    for (size i = 0; i < n; ++i)
    {
        std::uint64_t x = a[i], y = b[i];
        std::uint64_t d = x - y;
        std::uint64_t b1 = x < y;
        r[i] = d - c;
        // At most one of the two borrows occurs: if x < y, the wrapped d is at least 1 and taking
        // c from it cannot wrap again.
        c = b1 | (d < c);
    }
    return c;
}

// b may be a full limb; after the first step it is only a carry of 0 or 1. The loop ends once the
// carry is gone, so the untouched upper limbs are copied only when r is a different array.
std::uint64_t add_1(limb* r, const limb* a, size n, std::uint64_t b)
{
    size i = 0;
    for (; i < n && b; ++i)
    {
        std::uint64_t s = a[i] + b;
        b = s < b;
        r[i] = s;
    }
    if (r != a)
        for (; i < n; ++i)
            r[i] = a[i];
    return b;
}

std::uint64_t sub_1(limb* r, const limb* a, size n, std::uint64_t b)
{
    size i = 0;
    for (; i < n && b; ++i)
    {
        std::uint64_t x = a[i];
        r[i] = x - b;
        b = x < b;
    }
    if (r != a)
        for (; i < n; ++i)
            r[i] = a[i];
    return b;
}

// Needs na >= nb, since the carry runs on through the na - nb upper limbs of a.
std::uint64_t add(limb* r, const limb* a, size na, const limb* b, size nb)
{
    std::uint64_t c = add_n(r, a, b, nb);
    return add_1(r + nb, a + nb, na - nb, c);
}

std::uint64_t sub(limb* r, const limb* a, size na, const limb* b, size nb)
{
    std::uint64_t c = sub_n(r, a, b, nb);
    return sub_1(r + nb, a + nb, na - nb, c);
}

// bits must be 1 to 63: with 0 the opposite shift would be by 64, which is undefined. Limbs are
// handled from the top down so that r may be a.
std::uint64_t lshift(limb* r, const limb* a, size n, unsigned bits)
{
    if (!n)
        return 0;
    unsigned back = 64 - bits;
    std::uint64_t out = a[n - 1] >> back;
    for (size i = n - 1; i > 0; --i)
        r[i] = (a[i] << bits) | (a[i - 1] >> back);
    r[0] = a[0] << bits;
    return out;
}

// Same range for bits as lshift, but working from the bottom up for in-place use. The bits shifted
// out come back at the high end of the returned limb.
std::uint64_t rshift(limb* r, const limb* a, size n, unsigned bits)
{
    if (!n)
        return 0;
    unsigned back = 64 - bits;
    std::uint64_t out = a[0] << back;
    for (size i = 0; i + 1 < n; ++i)
        r[i] = (a[i] >> bits) | (a[i + 1] << back);
    r[n - 1] = a[n - 1] >> bits;
    return out;
}

std::uint64_t mul_1(limb* r, const limb* a, size n, std::uint64_t b)
{
    std::uint64_t c = 0;
    for (size i = 0; i < n; ++i)
    {
        dlimb t = static_cast<dlimb>(a[i]) * b + c;
        r[i] = static_cast<std::uint64_t>(t);
        c = static_cast<std::uint64_t>(t >> 64);
    }
    return c;
}

static std::uint64_t addmul_1_c(limb* r, const limb* a, size n, std::uint64_t b)
{
    std::uint64_t c = 0;
    for (size i = 0; i < n; ++i)
    {
        // Cannot overflow: with B = 2^64 the largest sum is (B-1)^2 + 2(B-1) = B^2 - 1, just what
        // a dlimb holds.
        dlimb t = static_cast<dlimb>(a[i]) * b + r[i] + c;
        r[i] = static_cast<std::uint64_t>(t);
        c = static_cast<std::uint64_t>(t >> 64);
    }
    return c;
}

std::uint64_t addmul_1(limb* r, const limb* a, size n, std::uint64_t b)
{
#if ALGOS_LIMBS_ASM
    if (asm_available())
        return asm_addmul_1(r, a, n, b);
#endif
    return addmul_1_c(r, a, n, b);
}

std::uint64_t submul_1(limb* r, const limb* a, size n, std::uint64_t b)
{
    std::uint64_t c = 0;
    for (size i = 0; i < n; ++i)
    {
        dlimb t = static_cast<dlimb>(a[i]) * b + c;
        std::uint64_t lo = static_cast<std::uint64_t>(t);
        c = static_cast<std::uint64_t>(t >> 64);
        std::uint64_t x = r[i];
        r[i] = x - lo;
        // This cannot wrap: the high half reaches 2^64 - 1 only when lo is 0, and then there is no
        // borrow to add.
        c += x < lo;
    }
    return c;
}

// r takes na + nb limbs and must not overlap the inputs; nb must be at least 1.
void mul_basecase(limb* r, const limb* a, size na, const limb* b, size nb)
{
#if ALGOS_LIMBS_ASM
    if (na % 8 == 0 && asm_available())
    {
        asm_mul_basecase(r, a, na, b, nb);
        return;
    }
    // The product is symmetric, so the operands change places when only b has a length divisible
    // by 8.
    if (nb % 8 == 0 && asm_available())
    {
        asm_mul_basecase(r, b, nb, a, na);
        return;
    }
#endif
    // Each row stores its carry in a limb that no earlier row has written, so r needs no clearing
    // beforehand.
    r[na] = mul_1(r, a, na, b[0]);
    for (size j = 1; j < nb; ++j)
        r[na + j] = addmul_1(r + j, a, na, b[j]);
}

void sqr_basecase(limb* r, const limb* a, size n)
{
#if ALGOS_LIMBS_ASM
    if (n > 1 && asm_available())
    {
        asm_sqr_basecase(r, a, n);
        return;
    }
#endif
    if (n == 1)
    {
        dlimb t = static_cast<dlimb>(a[0]) * a[0];
        r[0] = static_cast<std::uint64_t>(t);
        r[1] = static_cast<std::uint64_t>(t >> 64);
        return;
    }
    // Off-diagonal products once, then doubled, then the squares.
    r[0] = 0;
    r[n] = mul_1(r + 1, a + 1, n - 1, a[0]);
    for (size i = 1; i + 1 < n; ++i)
        r[n + i] = addmul_1(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
    // The cross products fill r[1] to r[2n-2]; the bit that doubling pushes out becomes the top
    // limb.
    r[2 * n - 1] = lshift(r + 1, r + 1, 2 * n - 2, 1);
    std::uint64_t c = 0;
    for (size i = 0; i < n; ++i)
    {
        dlimb sq = static_cast<dlimb>(a[i]) * a[i];
        dlimb lo = static_cast<dlimb>(r[2 * i]) + static_cast<std::uint64_t>(sq) + c;
        r[2 * i] = static_cast<std::uint64_t>(lo);
        dlimb hi = static_cast<dlimb>(r[2 * i + 1]) + static_cast<std::uint64_t>(sq >> 64) +
                   static_cast<std::uint64_t>(lo >> 64);
        r[2 * i + 1] = static_cast<std::uint64_t>(hi);
        c = static_cast<std::uint64_t>(hi >> 64);
    }
}

// Each level keeps 2m limbs for its middle product, and its three recursive calls run one after
// another in the same remaining space. With a threshold of 20, n = 50 needs 50 for m = 25, then 26
// for m = 13, 76 in all.
static size kara_scratch(size n, size threshold)
{
    size s = 0;
    while (n >= threshold)
    {
        size m = (n + 1) / 2;
        s += 2 * m;
        n = m;
    }
    return s;
}

size mul_scratch(size na, size nb)
{
    size s = na < nb ? na : nb;
    size l = na < nb ? nb : na;
    if (s < MUL_KARATSUBA_THRESHOLD)
        return 0;
    if (s == l)
        return kara_scratch(s, MUL_KARATSUBA_THRESHOLD);
    size need = kara_scratch(s, MUL_KARATSUBA_THRESHOLD);
    size rest = l % s;
    // Chunks after the first also need s limbs to save the part of r they overwrite.
    size chunk = s + kara_scratch(s, MUL_KARATSUBA_THRESHOLD);
    if (l / s > 1 && chunk > need)
        need = chunk;
    if (rest)
    {
        // Mirrors the call in mul for the short last chunk; rest is below s, so the recursion
        // ends.
        size last = s + mul_scratch(s, rest);
        if (last > need)
            need = last;
    }
    return need;
}

size sqr_scratch(size n)
{
    return kara_scratch(n, SQR_KARATSUBA_THRESHOLD);
}

// Karatsuba on two n-limb operands. The low halves have m limbs, the high
// halves h = n - m. The middle product of the half differences goes to the
// scratch, the outer products straight into r, and the three are combined in
// place.
static void kara_mul(limb* r, const limb* a, const limb* b, size n, limb* scratch, bool square)
{
    size threshold = square ? SQR_KARATSUBA_THRESHOLD : MUL_KARATSUBA_THRESHOLD;
    if (n < threshold)
    {
        if (square)
            sqr_basecase(r, a, n);
        else
            mul_basecase(r, a, n, b, n);
        return;
    }
    size m = (n + 1) / 2, h = n - m;
    const limb* a0 = a;
    const limb* a1 = a + m;
    const limb* b0 = b;
    const limb* b1 = b + m;
    // The half differences borrow the low 2m limbs of r. They are used up by the middle product
    // before the outer products overwrite them.
    limb* da = r;
    limb* db = r + m;
    bool negA = cmp2(a0, m, a1, h) < 0;
    // |a0 - a1| with a1 zero-extended to m limbs
    if (negA)
    {
        // a1 > a0 implies the extra limb of a0 (when m > h) is zero
        std::uint64_t bw = sub_n(da, a1, a0, h);
        if (m > h)
            da[h] = 0 - a0[h] - bw;
    }
    else
    {
        sub(da, a0, m, a1, h);
    }
    bool negB = false;
    if (!square)
    {
        negB = cmp2(b0, m, b1, h) < 0;
        if (negB)
        {
            std::uint64_t bw = sub_n(db, b1, b0, h);
            if (m > h)
                db[h] = 0 - b0[h] - bw;
        }
        else
        {
            sub(db, b0, m, b1, h);
        }
    }
    limb* t = scratch;
    limb* next = scratch + 2 * m;
    if (square)
        kara_mul(t, da, da, m, next, true);
    else
        kara_mul(t, da, db, m, next, false);
    // The middle term is a0*b0 + a1*b1 - (a0-a1)*(b0-b1), so t is subtracted when the differences
    // have equal signs. For halves 1, 3 and 2, 5: 2 + 15 - 2*3 = 11, which is 1*5 + 3*2.
    bool subtractT = square || (negA == negB);

    if (square)
    {
        kara_mul(r, a0, a0, m, next, true);
        kara_mul(r + 2 * m, a1, a1, h, next, true);
    }
    else
    {
        kara_mul(r, a0, b0, m, next, false);
        kara_mul(r + 2 * m, a1, b1, h, next, false);
    }
    size hiLen = 2 * h - m; // limbs of the high half of a1*b1 above its low m limbs
    // The sum of the high half of a0*b0 and the low half of a1*b1 is needed at limb m and at limb
    // 2m, so it is formed once. cy2 collects the carries due at limb 2m, cy those due at limb 3m.
    std::uint64_t cy = add_n(r + 2 * m, r + m, r + 2 * m, m);
    std::uint64_t cy2 = cy + add_n(r + m, r + 2 * m, r, m);
    cy += add(r + 2 * m, r + 2 * m, m, r + 3 * m, hiLen);
    // Signed because subtracting t can leave -1 here. Intermediate wraps cancel, as the full
    // product fits 2n limbs.
    std::int64_t top = static_cast<std::int64_t>(cy);
    if (subtractT)
        top -= static_cast<std::int64_t>(sub_n(r + m, r + m, t, 2 * m));
    else
        top += static_cast<std::int64_t>(add_n(r + m, r + m, t, 2 * m));
    size upper = 2 * n - 3 * m;
    add_1(r + 2 * m, r + 2 * m, 2 * n - 2 * m, cy2);
    if (top > 0)
        add_1(r + 3 * m, r + 3 * m, upper, static_cast<std::uint64_t>(top));
    else if (top < 0)
        sub_1(r + 3 * m, r + 3 * m, upper, static_cast<std::uint64_t>(-top));
}

void mul(limb* r, const limb* a, size na, const limb* b, size nb, limb* scratch)
{
    if (na < nb)
    {
        const limb* t = a;
        a = b;
        b = t;
        size ts = na;
        na = nb;
        nb = ts;
    }
    if (nb < MUL_KARATSUBA_THRESHOLD)
    {
        mul_basecase(r, a, na, b, nb);
        return;
    }
    if (na == nb)
    {
        if (a == b)
            kara_mul(r, a, a, na, scratch, true);
        else
            kara_mul(r, a, b, na, scratch, false);
        return;
    }
    // Longer operand in chunks of the shorter one's length.
    kara_mul(r, a, b, nb, scratch, false);
    limb* saved = scratch;
    for (size i = nb; i < na; i += nb)
    {
        size len = na - i < nb ? na - i : nb;
        // The low nb limbs of this chunk's product land on the high half of the previous one,
        // which is saved here and added back below.
        copy(saved, r + i, nb);
        if (len == nb)
            kara_mul(r + i, a + i, b, nb, scratch + nb, false);
        else
            mul(r + i, b, nb, a + i, len, scratch + nb);
        std::uint64_t c = add_n(r + i, r + i, saved, nb);
        add_1(r + i + nb, r + i + nb, len, c);
    }
}

void sqr(limb* r, const limb* a, size n, limb* scratch)
{
    if (n < SQR_KARATSUBA_THRESHOLD)
        sqr_basecase(r, a, n);
    else
        kara_mul(r, a, a, n, scratch, true);
}

// d must be non-zero. rem stays below d, so each quotient digit fits one limb. A null q gives the
// remainder only.
std::uint64_t divrem_1(limb* q, const limb* a, size n, std::uint64_t d)
{
    std::uint64_t rem = 0;
    for (size i = n; i-- > 0;)
    {
        std::uint64_t qi = udiv_qrnnd(rem, rem, a[i], d);
        if (q)
            q[i] = qi;
    }
    return rem;
}

std::uint64_t mod_1(const limb* a, size n, std::uint64_t d)
{
    std::uint64_t rem = 0;
    for (size i = n; i-- > 0;)
        udiv_qrnnd(rem, rem, a[i], d);
    return rem;
}

// Schoolbook long division. d needs a non-zero top limb and na must be at least nd; q receives na
// - nd + 1 limbs, r receives nd, and either may be null. The scratch holds the shifted d and a, nd
// + na + 1 limbs.
void divrem(limb* q, limb* r, const limb* a, size na, const limb* d, size nd, limb* scratch)
{
    if (nd == 1)
    {
        std::uint64_t rem = divrem_1(q, a, na, d[0]);
        if (r)
            r[0] = rem;
        return;
    }
    // Shifting until the top bit of d is set keeps the estimate from two limbs close to the true
    // digit. The quotient is unchanged, and the remainder is shifted back at the end.
    unsigned s = clz(d[nd - 1]);
    limb* dn = scratch;
    limb* an = scratch + nd;
    if (s)
    {
        lshift(dn, d, nd, s);
        an[na] = lshift(an, a, na, s);
    }
    else
    {
        copy(dn, d, nd);
        copy(an, a, na);
        an[na] = 0;
    }
    const std::uint64_t d1 = dn[nd - 1], d0 = dn[nd - 2];
    for (size j = na - nd + 1; j-- > 0;)
    {
        std::uint64_t n2 = an[j + nd], n1 = an[j + nd - 1], n0 = an[j + nd - 2];
        std::uint64_t qhat, rhat;
        bool refine = true;
        // The running remainder is below d, so n2 can only equal d1 here. The two-limb quotient
        // would not fit, so the largest digit is taken, with n1 + d1 as its remainder.
        if (n2 >= d1)
        {
            qhat = ~static_cast<std::uint64_t>(0);
            rhat = n1 + d1;
            refine = rhat >= n1; // no overflow
        }
        else
        {
            qhat = udiv_qrnnd(rhat, n2, n1, d1);
        }
        // Tests the estimate against the second limb of d. Once rhat passes 64 bits the test can
        // no longer fail, so the loop stops.
        while (refine)
        {
            dlimb p = static_cast<dlimb>(qhat) * d0;
            dlimb rn = (static_cast<dlimb>(rhat) << 64) | n0;
            if (p <= rn)
                break;
            --qhat;
            std::uint64_t nr = rhat + d1;
            if (nr < rhat)
                break;
            rhat = nr;
        }
        std::uint64_t borrow = submul_1(an + j, dn, nd, qhat);
        std::uint64_t top = an[j + nd];
        std::uint64_t t = top - borrow;
        // The estimate was still too large and the remainder went negative. d is added back until
        // the carry brings the wrapped top limb to 0, for example from 2^64 - 1.
        if (top < borrow)
        {
            do
            {
                --qhat;
                t += add_n(an + j, an + j, dn, nd);
            } while (t != 0);
        }
        an[j + nd] = t;
        if (q)
            q[j] = qhat;
    }
    if (r)
    {
        if (s)
            rshift(r, an, nd, s);
        else
            copy(r, an, nd);
    }
}

// Returns -1/m modulo 2^64 for odd m, by Newton steps that double the number of correct bits: 3,
// 6, 12, 24, 48, 96. For m = 3 the first step gives 3 * (2 - 9) = -21, and 3 * -21 = -63 is 1
// modulo 64.
std::uint64_t inverse_neg(std::uint64_t m)
{
    std::uint64_t x = m; // right to 3 bits for odd m
    for (int i = 0; i < 5; ++i)
        x *= 2 - m * x;
    return 0 - x;
}

} // namespace limbs
} // namespace Algos
