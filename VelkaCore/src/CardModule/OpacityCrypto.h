#ifndef VELKA_OPACITYCRYPTO_H
#define VELKA_OPACITYCRYPTO_H

#include <cstddef>
#include <cstdint>

// CMAC (NIST SP 800-38B) over AES; writes the full 16-byte tag. False when libcrypto fails.
bool cmac_aes_128(const unsigned char* key, const unsigned char* message, size_t length, unsigned char* out);
bool cmac_aes_256(const unsigned char* key, const unsigned char* message, size_t length, unsigned char* out);

namespace OpacityCrypto
{

// CMAC with a 16- or 32-byte AES key.
bool cmac(const unsigned char* key, size_t keyLength, const unsigned char* message, size_t length,
          unsigned char* out);
// One AES block under the key (for the counter IVs).
bool encryptBlock(const unsigned char* key, size_t keyLength, const unsigned char* in, unsigned char* out);
// AES-CBC without padding; length a multiple of 16.
bool cbc(bool encrypt, const unsigned char* key, size_t keyLength, const unsigned char* iv,
         const unsigned char* in, size_t length, unsigned char* out);
// Big-endian 16-byte counter plus one.
void increment(unsigned char* counter);

} // namespace OpacityCrypto

#endif
