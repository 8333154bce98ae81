#include "bigint/LimbsAsm.h"

#if ALGOS_LIMBS_ASM

namespace Algos {
namespace limbs {

bool asm_available()
{
    static const bool ok = __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("adx");
    return ok;
}

// Two limbs of r += a * b (b in RDX). Two carry chains run side by side:
// CF carries the high word of each product into the next low word, OF the
// addition of r. The high word of the second product is left in cy.
#define ADDMUL_PAIR(o0, o1)                      \
    "mulx " #o0 "(%[ap]), %[lo], %[hi]\n\t"      \
    "adcx %[cy], %[lo]\n\t"                      \
    "adox " #o0 "(%[rp]), %[lo]\n\t"             \
    "movq %[lo], " #o0 "(%[rp])\n\t"             \
    "mulx " #o1 "(%[ap]), %[lo], %[cy]\n\t"      \
    "adcx %[hi], %[lo]\n\t"                      \
    "adox " #o1 "(%[rp]), %[lo]\n\t"             \
    "movq %[lo], " #o1 "(%[rp])\n\t"

// Folds both flags into cy; the high word of a product is at most 2^64 - 2
// and the true carry fits a limb, so this cannot overflow.
#define ADDMUL_FINISH                            \
    "movl $0, %k[lo]\n\t"                        \
    "adcx %[lo], %[cy]\n\t"                      \
    "adox %[lo], %[cy]\n\t"

static inline std::uint64_t addmul_4(limb* rp, const limb* ap, std::uint64_t b, std::uint64_t carry)
{
    std::uint64_t lo, hi;
    __asm__ volatile(
        "xorl %k[lo], %k[lo]\n\t"  // clears CF and OF
        ADDMUL_PAIR(0, 8)
        ADDMUL_PAIR(16, 24)
        ADDMUL_FINISH
        : [cy] "+r"(carry), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [rp] "r"(rp), [ap] "r"(ap), "d"(b)
        : "cc", "memory");
    return carry;
}

// Blocks of 8 limbs. The counter moves by LEA and is tested by JRCXZ at the
// bottom of the loop, which leave both flags alone.
static inline std::uint64_t addmul_8n(limb* rp, const limb* ap, size blocks, std::uint64_t b, std::uint64_t carry)
{
    std::uint64_t lo, hi;
    __asm__ volatile(
        "xorl %k[lo], %k[lo]\n\t"
        "1:\n\t"
        ADDMUL_PAIR(0, 8)
        ADDMUL_PAIR(16, 24)
        ADDMUL_PAIR(32, 40)
        ADDMUL_PAIR(48, 56)
        "leaq 64(%[ap]), %[ap]\n\t"
        "leaq 64(%[rp]), %[rp]\n\t"
        "leaq -1(%%rcx), %%rcx\n\t"
        "jrcxz 2f\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        ADDMUL_FINISH
        : [rp] "+r"(rp), [ap] "+r"(ap), [cy] "+r"(carry), "+c"(blocks), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : "d"(b)
        : "cc", "memory");
    return carry;
}

std::uint64_t asm_addmul_1(limb* r, const limb* a, size n, std::uint64_t b)
{
    std::uint64_t carry = 0;
    size head = n & 3;
    for (size i = 0; i < head; ++i) {
        dlimb t = static_cast<dlimb>(a[i]) * b + r[i] + carry;
        r[i] = static_cast<std::uint64_t>(t);
        carry = static_cast<std::uint64_t>(t >> 64);
    }
    r += head;
    a += head;
    n -= head;
    if (n & 4) {
        carry = addmul_4(r, a, b, carry);
        r += 4;
        a += 4;
        n -= 4;
    }
    if (n) carry = addmul_8n(r, a, n / 8, b, carry);
    return carry;
}

} // namespace limbs
} // namespace Algos

#endif
