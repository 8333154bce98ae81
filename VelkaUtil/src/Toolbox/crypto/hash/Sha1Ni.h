#ifndef ALGOS_SHA1NI_H
#define ALGOS_SHA1NI_H

namespace Algos
{

// SHA-1 compression with the x86 SHA extensions; callers check
// CCpuFeatures::hasSha() first.
class Sha1Ni
{
public:
    static void compress(unsigned int* state, const unsigned char* data, unsigned long blocks);
};

} // namespace Algos

#endif
