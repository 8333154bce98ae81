#ifndef ALGOS_AESNI_H
#define ALGOS_AESNI_H

namespace Algos
{

// AES over whole blocks with the x86 AES instructions; callers check
// CCpuFeatures::hasAesNi() first. Round keys are in block byte order, the
// decryption keys those of the equivalent inverse cipher. in and out may be
// the same buffer.
class AesNi
{
public:
    static void encryptEcb(const unsigned char* rk, int rounds, const unsigned char* in, unsigned char* out,
                           long blocks);
    static void decryptEcb(const unsigned char* rk, int rounds, const unsigned char* in, unsigned char* out,
                           long blocks);
    static void encryptCbc(const unsigned char* rk, int rounds, const unsigned char* in, unsigned char* out,
                           long blocks, unsigned char* iv);
    static void decryptCbc(const unsigned char* rk, int rounds, const unsigned char* in, unsigned char* out,
                           long blocks, unsigned char* iv);
};

} // namespace Algos

#endif
