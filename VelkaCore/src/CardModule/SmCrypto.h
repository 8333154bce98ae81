#ifndef VELKA_SMCRYPTO_H
#define VELKA_SMCRYPTO_H

#include <cstddef>
#include <cstdint>

// The DES ciphers of ISO 7816-4 secure messaging (IAS-ECC, Parvis Classic).
namespace SmCrypto
{

// Two-key triple DES in CBC mode with a zero initial vector; n a multiple of 8.
void tdesCbc(const unsigned char* key, const unsigned char* in, size_t n, unsigned char* out, bool encrypt);
// Two-key triple DES in ECB mode; n a multiple of 8.
void tdesEcb(const unsigned char* key, const unsigned char* in, size_t n, unsigned char* out, bool encrypt);
// ISO/IEC 9797-1 MAC algorithm 3 (retail MAC) with a zero initial vector
// under key A || B over data already padded to a multiple of 8.
void retailMac(const unsigned char* key, const unsigned char* data, size_t n, unsigned char* mac);
// Appends 80 and zeros up to the next multiple of 8 (always at least 80).
size_t padLength(size_t n);
void pad(unsigned char* data, size_t n);
// Big-endian increment of an 8-byte counter, carrying towards the first byte.
void increment(unsigned char* counter);
void wipe(void* p, size_t n);

} // namespace SmCrypto

#endif
