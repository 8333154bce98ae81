#ifndef ALGOS_CCPUFEATURES_H
#define ALGOS_CCPUFEATURES_H

namespace Algos
{

// Which processor instructions the digests and ciphers may use, read once
// from cpuid. The accelerated and the portable code give identical results;
// tests switch acceleration off to run the portable code on any machine.
class CCpuFeatures
{
public:
    static bool hasAesNi();
    static bool hasSha();
    static void setAccelerationEnabled(bool enabled);
    static bool isAccelerationEnabled();
};

} // namespace Algos

#endif
