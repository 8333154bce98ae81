#ifndef ALGOS_LIMBSASM_H
#define ALGOS_LIMBSASM_H

// Hand-scheduled x86-64 loops (MULX/ADCX/ADOX) for the hot limb products,
// used when the processor has BMI2 and ADX.

#include "bigint/Limbs.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define ALGOS_LIMBS_ASM 1
#else
#define ALGOS_LIMBS_ASM 0
#endif

namespace Algos {
namespace limbs {

#if ALGOS_LIMBS_ASM
bool asm_available();
std::uint64_t asm_addmul_1(limb* r, const limb* a, size n, std::uint64_t b);
#endif

} // namespace limbs
} // namespace Algos

#endif
