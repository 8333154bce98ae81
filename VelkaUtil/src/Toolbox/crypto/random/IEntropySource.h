#ifndef ALGOS_IENTROPYSOURCE_H
#define ALGOS_IENTROPYSOURCE_H

#include <cstddef>

namespace Algos
{

// Where StackRandom takes its fresh entropy: the operating system's
// cryptographic source, or a stand-in under test.
class IEntropySource
{
public:
    virtual ~IEntropySource() {}
    // Fills all n bytes; false when the source cannot deliver them.
    virtual bool getEntropy(unsigned char* out, std::size_t n) = 0;
};

} // namespace Algos

#endif
