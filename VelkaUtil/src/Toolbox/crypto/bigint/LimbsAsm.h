#ifndef ALGOS_LIMBSASM_H
#define ALGOS_LIMBSASM_H

// Hand-scheduled x86-64 loops (MULX/ADCX/ADOX) for the hot limb products,
// used when the processor has BMI2 and ADX and acceleration is enabled
// (CCpuFeatures); the portable loops give the same results.

#include "Toolbox/crypto/bigint/Limbs.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define ALGOS_LIMBS_ASM 1
#else
#define ALGOS_LIMBS_ASM 0
#endif

namespace Algos
{
namespace limbs
{

#if ALGOS_LIMBS_ASM
bool asm_available();
std::uint64_t asm_addmul_1(limb* r, const limb* a, size n, std::uint64_t b);
void asm_sqr_basecase(limb* r, const limb* a, size n);
// na a multiple of 8.
void asm_mul_basecase(limb* r, const limb* a, size na, const limb* b, size nb);
// Montgomery reduction of t[0 .. 2n] into r, n a multiple of 8.
void asm_redc(limb* r, limb* t, const limb* m, size n, std::uint64_t n0);
#endif

} // namespace limbs
} // namespace Algos

#endif
