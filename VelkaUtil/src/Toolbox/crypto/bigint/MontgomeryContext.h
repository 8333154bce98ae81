#ifndef ALGOS_MONTGOMERYCONTEXT_H
#define ALGOS_MONTGOMERYCONTEXT_H

// Montgomery arithmetic modulo an odd number of n limbs (R = 2^(64 n)),
// used by modular exponentiation and the probable-prime tests. Values are
// n-limb arrays below the modulus. One object is used by one thread.

#include <cstdint>
#include <vector>

#include "Toolbox/crypto/bigint/Limbs.h"

namespace Algos
{

class MontgomeryContext
{
public:
    // m: n limbs, odd, top limb non-zero.
    MontgomeryContext(const limbs::limb* m, limbs::size n);
    ~MontgomeryContext();

    MontgomeryContext(const MontgomeryContext&) = delete;
    MontgomeryContext& operator=(const MontgomeryContext&) = delete;

    limbs::size getSize() const { return m_n; }
    const limbs::limb* getModulus() const { return lp(m_mod); }

    // r = a b / R mod m. r may be a or b.
    void mul(limbs::limb* r, const limbs::limb* a, const limbs::limb* b);
    void sqr(limbs::limb* r, const limbs::limb* a);
    // r = 2 a mod m (the Montgomery form of a doubling).
    void dbl(limbs::limb* r, const limbs::limb* a) const;
    void add(limbs::limb* r, const limbs::limb* a, const limbs::limb* b) const;
    void sub(limbs::limb* r, const limbs::limb* a, const limbs::limb* b) const;

    // Conversions; a is below m.
    void toMont(limbs::limb* r, const limbs::limb* a);
    void fromMont(limbs::limb* r, const limbs::limb* a);
    // R mod m, the Montgomery form of 1.
    const limbs::limb* getOne() const { return lp(m_one); }

    // r = b^e mod m in Montgomery form, for b in Montgomery form and e of ne
    // limbs (ne > 0, e non-zero); sliding windows.
    void power(limbs::limb* r, const limbs::limb* b, const limbs::limb* e, limbs::size ne);
    // r = 2^e mod m in Montgomery form: squarings and doublings only.
    void powerOfTwo(limbs::limb* r, const limbs::limb* e, limbs::size ne);

private:
    static limbs::limb* lp(std::vector<std::uint64_t>& v) { return reinterpret_cast<limbs::limb*>(v.data()); }
    static const limbs::limb* lp(const std::vector<std::uint64_t>& v)
    {
        return reinterpret_cast<const limbs::limb*>(v.data());
    }
    void reduce(limbs::limb* r, limbs::limb* t);

    limbs::size m_n;
    std::uint64_t m_n0;
    std::vector<std::uint64_t> m_mod;
    std::vector<std::uint64_t> m_rr;  // R^2 mod m
    std::vector<std::uint64_t> m_one; // R mod m
    std::vector<std::uint64_t> m_t;   // 2n + 1 limbs of product
    std::vector<std::uint64_t> m_scratch;
};

} // namespace Algos

#endif
