#ifndef ALGOS_SHA256NI_H
#define ALGOS_SHA256NI_H

namespace Algos
{

// SHA-256 compression with the x86 SHA extensions; callers check
// CCpuFeatures::hasSha() first.
class Sha256Ni
{
public:
    static void compress(unsigned int* state, const unsigned char* data, unsigned long blocks);
};

} // namespace Algos

#endif
