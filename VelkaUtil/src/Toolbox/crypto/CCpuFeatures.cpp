/*
 * Tells callers whether AES and SHA instructions may be used, by combining a process-wide switch
 * with the processor's own report. The cpuid result sits in a function-local static, filled by the
 * first query made while the switch is on.
 */
#include "Toolbox/crypto/CCpuFeatures.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Algos
{

namespace
{

struct Detected
{
    bool aes = false;
    bool sha = false;
    Detected()
    {
#if defined(__x86_64__) || defined(__i386__)
        unsigned int a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return;
        bool ssse3 = (c & (1u << 9)) != 0;
        bool sse41 = (c & (1u << 19)) != 0;
        aes = ssse3 && sse41 && (c & (1u << 25)) != 0;
        // __cpuid_count does not check the leaf number itself, so the highest supported leaf is
        // asked for first; below 7, sha stays false.
        if (__get_cpuid_max(0, nullptr) >= 7)
        {
            __cpuid_count(7, 0, a, b, c, d);
            sha = ssse3 && sse41 && (b & (1u << 29)) != 0;
        }
#endif
    }
};

const Detected& detected()
{
    static const Detected d;
    return d;
}

std::atomic<bool> g_enabled{true};

} // namespace

bool CCpuFeatures::hasAesNi()
{
    return g_enabled.load(std::memory_order_relaxed) && detected().aes;
}

bool CCpuFeatures::hasSha()
{
    return g_enabled.load(std::memory_order_relaxed) && detected().sha;
}

void CCpuFeatures::setAccelerationEnabled(bool enabled)
{
    g_enabled.store(enabled, std::memory_order_relaxed);
}

bool CCpuFeatures::isAccelerationEnabled()
{
    return g_enabled.load(std::memory_order_relaxed);
}

} // namespace Algos
