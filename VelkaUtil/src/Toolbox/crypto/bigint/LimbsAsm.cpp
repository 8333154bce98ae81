#include "Toolbox/crypto/bigint/LimbsAsm.h"

#if ALGOS_LIMBS_ASM

#include <cpuid.h>

#include "Toolbox/crypto/CCpuFeatures.h"

namespace Algos
{
namespace limbs
{

// Read from cpuid leaf 7 directly: not every compiler knows "adx" as a
// __builtin_cpu_supports name.
static bool detected()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    const unsigned int bmi2 = 1u << 8, adx = 1u << 19;
    return (ebx & bmi2) && (ebx & adx);
}

bool asm_available()
{
    static const bool ok = detected();
    return ok && CCpuFeatures::isAccelerationEnabled();
}

// Two limbs of r += a * b (b in RDX). Two carry chains run side by side:
// CF carries the high word of each product into the next low word, OF the
// addition of r. The high word of the second product is left in cy.
#define ADDMUL_PAIR(o0, o1)                                                                                  \
    "mulx " #o0 "(%[ap]), %[lo], %[hi]\n\t"                                                                  \
    "adcx %[cy], %[lo]\n\t"                                                                                  \
    "adox " #o0 "(%[rp]), %[lo]\n\t"                                                                         \
    "movq %[lo], " #o0 "(%[rp])\n\t"                                                                         \
    "mulx " #o1 "(%[ap]), %[lo], %[cy]\n\t"                                                                  \
    "adcx %[hi], %[lo]\n\t"                                                                                  \
    "adox " #o1 "(%[rp]), %[lo]\n\t"                                                                         \
    "movq %[lo], " #o1 "(%[rp])\n\t"

// Folds both flags into cy; the high word of a product is at most 2^64 - 2
// and the true carry fits a limb, so this cannot overflow.
#define ADDMUL_FINISH                                                                                        \
    "movl $0, %k[lo]\n\t"                                                                                    \
    "adcx %[lo], %[cy]\n\t"                                                                                  \
    "adox %[lo], %[cy]\n\t"

// Blocks of 8 limbs. The counter moves by LEA and is tested by JRCXZ at the
// bottom of the loop, which leave both flags alone.
static inline std::uint64_t addmul_8n(limb* rp, const limb* ap, size blocks, std::uint64_t b,
                                      std::uint64_t carry)
{
    std::uint64_t lo, hi;
    __asm__ volatile("xorl %k[lo], %k[lo]\n\t"
                     "1:\n\t" ADDMUL_PAIR(0, 8) ADDMUL_PAIR(16, 24) ADDMUL_PAIR(32, 40)
                         ADDMUL_PAIR(48, 56) "leaq 64(%[ap]), %[ap]\n\t"
                                             "leaq 64(%[rp]), %[rp]\n\t"
                                             "leaq -1(%%rcx), %%rcx\n\t"
                                             "jrcxz 2f\n\t"
                                             "jmp 1b\n\t"
                                             "2:\n\t" ADDMUL_FINISH
                     : [rp] "+r"(rp), [ap] "+r"(ap), [cy] "+r"(carry),
                       "+c"(blocks), [lo] "=&r"(lo), [hi] "=&r"(hi)
                     : "d"(b)
                     : "cc", "memory");
    return carry;
}

// Any length: single limbs first (n mod 8), then blocks of 8, with both
// carry chains running through.
static inline std::uint64_t addmul_any(limb* rp, const limb* ap, size n, std::uint64_t b)
{
    std::uint64_t carry = 0, lo, hi;
    size head = n & 7, blocks = n >> 3;
    __asm__ volatile("xorl %k[lo], %k[lo]\n\t"
                     "jrcxz 3f\n\t"
                     "1:\n\t"
                     "mulx (%[ap]), %[lo], %[hi]\n\t"
                     "adcx %[cy], %[lo]\n\t"
                     "adox (%[rp]), %[lo]\n\t"
                     "movq %[lo], (%[rp])\n\t"
                     "movq %[hi], %[cy]\n\t"
                     "leaq 8(%[ap]), %[ap]\n\t"
                     "leaq 8(%[rp]), %[rp]\n\t"
                     "leaq -1(%%rcx), %%rcx\n\t"
                     "jrcxz 3f\n\t"
                     "jmp 1b\n\t"
                     "3:\n\t"
                     "movq %[blocks], %%rcx\n\t"
                     "jrcxz 6f\n\t"
                     "jmp 2f\n\t"
                     "6:\n\t"
                     "jmp 4f\n\t"
                     "2:\n\t" ADDMUL_PAIR(0, 8) ADDMUL_PAIR(16, 24) ADDMUL_PAIR(32, 40)
                         ADDMUL_PAIR(48, 56) "leaq 64(%[ap]), %[ap]\n\t"
                                             "leaq 64(%[rp]), %[rp]\n\t"
                                             "leaq -1(%%rcx), %%rcx\n\t"
                                             "jrcxz 4f\n\t"
                                             "jmp 2b\n\t"
                                             "4:\n\t" ADDMUL_FINISH
                     : [rp] "+r"(rp), [ap] "+r"(ap), [cy] "+r"(carry),
                       "+c"(head), [lo] "=&r"(lo), [hi] "=&r"(hi)
                     : "d"(b), [blocks] "r"(blocks)
                     : "cc", "memory");
    return carry;
}

std::uint64_t asm_addmul_1(limb* r, const limb* a, size n, std::uint64_t b)
{
    if (!n)
        return 0;
    return addmul_any(r, a, n, b);
}

void asm_sqr_basecase(limb* r, const limb* a, size n)
{
    // Off-diagonal products once, doubled, then the squares added.
    zero(r, 2 * n);
    for (size i = 0; i + 1 < n; ++i)
        r[n + i] = addmul_any(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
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

void asm_mul_basecase(limb* r, const limb* a, size na, const limb* b, size nb)
{
    // na is a multiple of 8: every row is whole blocks, no head.
    zero(r, na);
    for (size j = 0; j < nb; ++j)
        r[na + j] = addmul_8n(r + j, a, na / 8, b[j], 0);
}

void asm_redc(limb* r, limb* t, const limb* m, size n, std::uint64_t n0)
{
    std::uint64_t hi = 0;
    for (size i = 0; i < n; ++i)
    {
        std::uint64_t c = addmul_8n(t + i, m, n / 8, t[i] * n0, 0);
        dlimb s = static_cast<dlimb>(t[i + n]) + c + hi;
        t[i + n] = static_cast<std::uint64_t>(s);
        hi = static_cast<std::uint64_t>(s >> 64);
    }
    if (hi || cmp(t + n, m, n) >= 0)
        sub_n(r, t + n, m, n);
    else
        copy(r, t + n, n);
}

} // namespace limbs
} // namespace Algos

#endif
