#ifndef ALGOS_CMEMORYWIPE_H
#define ALGOS_CMEMORYWIPE_H

#include <cstddef>
#include <cstring>

namespace Algos
{

// Zeroes key material in a way the optimiser may not drop as a dead store.
class CMemoryWipe
{
public:
    static void wipe(void* p, size_t n)
    {
        if (p == nullptr || n == 0)
            return;
        std::memset(p, 0, n);
        __asm__ __volatile__("" : : "r"(p) : "memory");
    }
};

} // namespace Algos

#endif
