/*
 * Does modular multiplication without long division by building each product in the shared buffer
 * m_t and then adding multiples of the modulus that clear its low limbs. The constructor derives R
 * mod m and R^2 mod m with long division. Callers enter with toMont, chain operations on values
 * below m, and leave with fromMont. Products overwrite m_t and m_scratch, so calls on one object
 * must not run at the same time.
 */
#include "Toolbox/crypto/bigint/MontgomeryContext.h"
#include "Toolbox/crypto/bigint/LimbsAsm.h"

namespace Algos
{

using namespace limbs;

namespace
{

inline unsigned bitAt(const limb* e, size j)
{
    return static_cast<unsigned>((e[j / 64] >> (j % 64)) & 1);
}

void wipe(std::vector<std::uint64_t>& v)
{
    // Volatile writes cannot be dropped by the compiler, even when the memory is released right
    // after.
    volatile std::uint64_t* p = v.data();
    for (size i = 0; i < v.size(); ++i)
        p[i] = 0;
}

} // namespace

MontgomeryContext::MontgomeryContext(const limb* m, size n)
    : m_n(n), m_n0(inverse_neg(m[0])), m_mod(m, m + n), m_rr(n), m_one(n), m_t(2 * n + 2)
{
    size need = divrem_scratch(2 * n + 1, n);
    size ms = mul_scratch(n, n);
    size ss = sqr_scratch(n);
    if (ms > need)
        need = ms;
    if (ss > need)
        need = ss;
    m_scratch.assign(need + 1, 0);

    std::vector<std::uint64_t> big(2 * n + 1, 0);
    // A one in limb n is R, and below a one in limb 2n is R^2; only the remainders are kept.
    big[n] = 1;
    divrem(nullptr, lp(m_one), lp(big), n + 1, lp(m_mod), n, lp(m_scratch));
    big[n] = 0;
    big[2 * n] = 1;
    divrem(nullptr, lp(m_rr), lp(big), 2 * n + 1, lp(m_mod), n, lp(m_scratch));
}

MontgomeryContext::~MontgomeryContext()
{
    wipe(m_t);
    wipe(m_scratch);
}

// Example with one digit in base 10, m = 7 and m_n0 = 7 (7 * 7 = 49 = -1 mod 10): t = 24 gives u =
// 4 * 7 mod 10 = 8, 24 + 8 * 7 = 80, the zero digit drops out, and 8 - 7 = 1. t is destroyed.
void MontgomeryContext::reduce(limb* r, limb* t)
{
    const limb* m = lp(m_mod);
    const size n = m_n;
#if ALGOS_LIMBS_ASM
    if (n % 8 == 0 && asm_available())
    {
        asm_redc(r, t, m, n, m_n0);
        return;
    }
#endif
    std::uint64_t hi = 0;
    for (size i = 0; i < n; ++i)
    {
        std::uint64_t u = t[i] * m_n0;
        std::uint64_t c = addmul_1(t + i, m, n, u);
        dlimb s = static_cast<dlimb>(t[i + n]) + c + hi;
        t[i + n] = static_cast<std::uint64_t>(s);
        hi = static_cast<std::uint64_t>(s >> 64);
    }
    // For t below m * R the result is below 2m, so one subtraction is enough; hi is the bit above
    // the n limbs.
    if (hi || cmp(t + n, m, n) >= 0)
        sub_n(r, t + n, m, n);
    else
        copy(r, t + n, n);
}

void MontgomeryContext::mul(limb* r, const limb* a, const limb* b)
{
    limb* t = lp(m_t);
    if (a == b)
        limbs::sqr(t, a, m_n, lp(m_scratch));
    else
        limbs::mul(t, a, m_n, b, m_n, lp(m_scratch));
    reduce(r, t);
}

void MontgomeryContext::sqr(limb* r, const limb* a)
{
    limb* t = lp(m_t);
    limbs::sqr(t, a, m_n, lp(m_scratch));
    reduce(r, t);
}

void MontgomeryContext::dbl(limb* r, const limb* a) const
{
    std::uint64_t out = lshift(r, a, m_n, 1);
    if (out || cmp(r, lp(m_mod), m_n) >= 0)
        sub_n(r, r, lp(m_mod), m_n);
}

void MontgomeryContext::add(limb* r, const limb* a, const limb* b) const
{
    std::uint64_t c = add_n(r, a, b, m_n);
    if (c || cmp(r, lp(m_mod), m_n) >= 0)
        sub_n(r, r, lp(m_mod), m_n);
}

void MontgomeryContext::sub(limb* r, const limb* a, const limb* b) const
{
    if (sub_n(r, a, b, m_n))
        add_n(r, r, lp(m_mod), m_n);
}

void MontgomeryContext::toMont(limb* r, const limb* a)
{
    mul(r, a, lp(m_rr));
}

void MontgomeryContext::fromMont(limb* r, const limb* a)
{
    limb* t = lp(m_t);
    copy(t, a, m_n);
    zero(t + m_n, m_n + 2);
    reduce(r, t);
}

void MontgomeryContext::power(limb* r, const limb* b, const limb* e, size ne)
{
    const size n = m_n;
    ne = normalized(e, ne);
    if (!ne)
    {
        copy(r, getOne(), n);
        return;
    }
    const size bits = ne * 64 - clz(e[ne - 1]);
    unsigned w = bits > 671 ? 6 : bits > 239 ? 5 : bits > 79 ? 4 : bits > 23 ? 3 : 1;
    // Entry i holds b^(2i+1). Even powers are not needed, because each window ends on a set bit.
    size count = static_cast<size>(1) << (w - 1);
    std::vector<std::uint64_t> table(count * n + 2 * n);
    limb* tab = lp(table);
    limb* acc = tab + count * n;
    limb* b2 = acc + n;
    copy(tab, b, n);
    if (count > 1)
    {
        sqr(b2, b);
        for (size i = 1; i < count; ++i)
            mul(tab + i * n, tab + (i - 1) * n, b2);
    }
    bool started = false;
    std::ptrdiff_t i = static_cast<std::ptrdiff_t>(bits) - 1;
    while (i >= 0)
    {
        if (!bitAt(e, static_cast<size>(i)))
        {
            if (started)
                sqr(acc, acc);
            --i;
            continue;
        }
        std::ptrdiff_t l = i - static_cast<std::ptrdiff_t>(w) + 1;
        if (l < 0)
            l = 0;
        // With w = 3, bits 110 shrink to 11: value 3, entry 1, which is b^3. The dropped zero
        // costs a plain squaring on the next turn.
        while (!bitAt(e, static_cast<size>(l)))
            ++l;
        size val = 0;
        for (std::ptrdiff_t j = i; j >= l; --j)
            val = (val << 1) | bitAt(e, static_cast<size>(j));
        const limb* entry = tab + ((val - 1) / 2) * n;
        if (started)
        {
            for (std::ptrdiff_t k = 0; k <= i - l; ++k)
                sqr(acc, acc);
            mul(acc, acc, entry);
        }
        else
        {
            copy(acc, entry, n);
            started = true;
        }
        i = l - 1;
    }
    copy(r, acc, n);
    wipe(table);
}

void MontgomeryContext::powerOfTwo(limb* r, const limb* e, size ne)
{
    const size n = m_n;
    ne = normalized(e, ne);
    if (!ne)
    {
        copy(r, getOne(), n);
        return;
    }
    const size bits = ne * 64 - clz(e[ne - 1]);
    // For e = 5 (101): 2 for the top bit, squared to 4, then squared to 16 and doubled to 32. r is
    // written while e is still being read, so they must not overlap.
    dbl(r, getOne());
    for (size j = bits - 1; j-- > 0;)
    {
        sqr(r, r);
        if (bitAt(e, j))
            dbl(r, r);
    }
}

} // namespace Algos
