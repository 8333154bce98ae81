#ifndef ALGOS_CCRYPTORNG_H
#define ALGOS_CCRYPTORNG_H

namespace Algos
{

// Thin wrapper over the libcrypto random generator.
class CCryptoRng
{
public:
    CCryptoRng();
    // RAND_bytes on the buffer: 1 on success.
    int generate(unsigned char* buffer, int length);
};

} // namespace Algos

#endif
