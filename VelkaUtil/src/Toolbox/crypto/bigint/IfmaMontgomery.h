#ifndef ALGOS_IFMAMONTGOMERY_H
#define ALGOS_IFMAMONTGOMERY_H

// Modular exponentiation with AVX-512 IFMA: numbers in radix 2^52, eight
// digits to a register, almost-Montgomery products that stay below twice
// the modulus. Used for odd moduli of 512 to 4096 bits when the processor
// has the instructions and acceleration is enabled; the result is the same
// as that of the 64-bit loops.

#include "Toolbox/crypto/bigint/Limbs.h"

namespace Algos
{

class IfmaMontgomery
{
public:
    // Whether power() takes a modulus of n limbs on this machine.
    static bool isAvailable(limbs::size n);
    // Test switch, on by default.
    static void setEnabled(bool enabled);

    // r = b^e mod m, all n limbs except e (ne limbs, non-zero); m odd with
    // its top limb non-zero, b below m.
    static void power(limbs::limb* r, const limbs::limb* b, const limbs::limb* e, limbs::size ne,
                      const limbs::limb* m, limbs::size n);
};

} // namespace Algos

#endif
