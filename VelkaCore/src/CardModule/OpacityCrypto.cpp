/*
 * Computes AES encryption, decryption and CMAC through OpenSSL. Single blocks and CBC both run
 * through runCipher, and the two fixed-size CMAC functions forward to the general one. A key
 * length of 32 selects AES-256 and all others AES-128, so callers must pass 16 or 32. Each
 * operation creates and frees its own context, so no state passes between calls. After a false
 * result the output may be partly written and must not be used.
 */
#include "CardModule/OpacityCrypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace
{

const EVP_CIPHER* cbcCipher(size_t keyLength)
{
    return keyLength == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
}

const EVP_CIPHER* ecbCipher(size_t keyLength)
{
    return keyLength == 32 ? EVP_aes_256_ecb() : EVP_aes_128_ecb();
}

bool runCipher(const EVP_CIPHER* cipher, bool encrypt, const unsigned char* key, const unsigned char* iv,
               const unsigned char* in, size_t length, unsigned char* out)
{
    // Without padding only whole blocks can be processed, so 20 bytes are refused. The upper limit
    // is the largest multiple of 16 that fits the int EVP_CipherUpdate takes.
    if (length % 16 != 0 || length > 0x7FFFFFF0)
    {
        return false;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
    {
        return false;
    }
    int written = 0;
    int tail = 0;
    // The chain stops at the first failure. With padding left on, encrypting 32 bytes would
    // produce 48 and overrun an output sized like the input; the last comparison confirms that the
    // lengths agree.
    bool ok = EVP_CipherInit_ex2(ctx, cipher, key, iv, encrypt ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(length)) == 1 &&
              EVP_CipherFinal_ex(ctx, out + written, &tail) == 1 &&
              static_cast<size_t>(written + tail) == length;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

} // namespace

bool cmac_aes_128(const unsigned char* key, const unsigned char* message, size_t length, unsigned char* out)
{
    return OpacityCrypto::cmac(key, 16, message, length, out);
}

bool cmac_aes_256(const unsigned char* key, const unsigned char* message, size_t length, unsigned char* out)
{
    return OpacityCrypto::cmac(key, 32, message, length, out);
}

namespace OpacityCrypto
{

bool cmac(const unsigned char* key, size_t keyLength, const unsigned char* message, size_t length,
          unsigned char* out)
{
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    if (mac == nullptr)
    {
        return false;
    }
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // The parameter constructor takes a non-const char pointer, so the literal is copied to a
    // writable array; 11 characters and the terminator fit in 16. The array must live until
    // EVP_MAC_init has read it.
    char cipherName[16];
    const char* name = keyLength == 32 ? "AES-256-CBC" : "AES-128-CBC";
    size_t i = 0;
    for (; name[i] != '\0'; ++i)
    {
        cipherName[i] = name[i];
    }
    cipherName[i] = '\0';
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipherName, 0),
                           OSSL_PARAM_construct_end()};
    size_t written = 0;
    // A failed context allocation is tested here, not by an early return, so every outcome reaches
    // the two frees below; EVP_MAC_CTX_free accepts null.
    bool ok = ctx != nullptr && EVP_MAC_init(ctx, key, keyLength, params) == 1 &&
              EVP_MAC_update(ctx, message, length) == 1 && EVP_MAC_final(ctx, out, &written, 16) == 1 &&
              written == 16;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return ok;
}

bool encryptBlock(const unsigned char* key, size_t keyLength, const unsigned char* in, unsigned char* out)
{
    return runCipher(ecbCipher(keyLength), true, key, nullptr, in, 16, out);
}

// The iv is 16 bytes and is not updated, so a caller that continues a chain must pass the last
// ciphertext block itself.
bool cbc(bool encrypt, const unsigned char* key, size_t keyLength, const unsigned char* iv,
         const unsigned char* in, size_t length, unsigned char* out)
{
    return runCipher(cbcCipher(keyLength), encrypt, key, iv, in, length, out);
}

void increment(unsigned char* counter)
{
    // The counter is 16 bytes, big-endian. A byte that wraps to 0 carries into the one before it:
    // an ending of 00 FF becomes 01 00. All FF wraps to all zeros without notice.
    for (int i = 15; i >= 0; --i)
    {
        if (++counter[i] != 0)
        {
            break;
        }
    }
}

} // namespace OpacityCrypto
