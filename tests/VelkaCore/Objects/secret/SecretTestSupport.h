/*
 * Shared helpers for the secret key tests: repeatable input bytes, short ways to build mechanisms
 * and read attributes, and reference ciphers and digests from libcrypto. A test typically makes a
 * key with initKey, runs the key object's own operation and compares the outcome with openssl or
 * digest on the same input. The reference cipher loads the providers it needs on first use.
 */
#ifndef SECRET_TEST_SUPPORT_H
#define SECRET_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Objects/CSecretKey.h"
#include "Objects/CTemplate.h"
#include "TestHex.h"

namespace secrettest
{

using velkatest::Bytes;

inline Bytes hex(const std::string& s)
{
    return velkatest::fromHex(s);
}

// A linear congruential generator makes the bytes, so the same seed gives the same data in every
// run. Bits 16 to 23 are used because the low bits of such a generator repeat after short periods.
inline Bytes pattern(size_t n, unsigned seed)
{
    Bytes b(n);
    unsigned x = seed * 2654435761u + 7u;
    for (size_t i = 0; i < n; ++i)
    {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<unsigned char>(x >> 16);
    }
    return b;
}

inline Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The result points into the parameter's own storage, so the Bytes object must outlive each use of
// the mechanism.
inline _MECHANISM_PARAM mechanism(unsigned int type, const Bytes* parameter = nullptr)
{
    _MECHANISM_PARAM m = {type, parameter != nullptr ? static_cast<unsigned int>(parameter->size()) : 0u,
                          parameter != nullptr ? const_cast<unsigned char*>(parameter->data()) : nullptr};
    return m;
}

// A CK_ULONG parameter (effective bits, MAC length) as the application passes it.
inline Bytes ulongParameter(unsigned long value)
{
    Bytes out(sizeof(value));
    std::memcpy(out.data(), &value, sizeof(value));
    return out;
}

// A missing attribute and one with no data both come back as an empty vector.
inline Bytes value(CCryptoObject& object, unsigned int type)
{
    CAttribute* a = object.getAttribute(type);
    if (a == nullptr || a->getLength() <= 0)
        return Bytes();
    return Bytes(a->getData(), a->getData() + a->getLength());
}

inline unsigned long integer(CCryptoObject& object, unsigned int type)
{
    CAttribute* a = object.getAttribute(type);
    // The all-ones result marks a missing attribute, so it differs from a stored 0.
    return a != nullptr ? a->asInteger() : 0xFFFFFFFFul;
}

// Initialises a key from its value and, when not 0, its key type.
inline unsigned int initKey(CSecretKey& key, const Bytes& keyValue, unsigned long keyType = 0)
{
    CTemplate t;
    t.setBuffer(CKA_VALUE, CBuffer(keyValue.data(), static_cast<int>(keyValue.size())));
    if (keyType != 0)
        t.setInteger(CKA_KEY_TYPE, keyType);
    return key.initialize(t);
}

// DES, RC2 and RC4 live in libcrypto's legacy provider; unloaded at exit so
// the leak checker sees a clean library.
inline void loadLegacyProvider()
{
    static OSSL_PROVIDER* legacy = nullptr;
    static OSSL_PROVIDER* base = nullptr;
    if (legacy != nullptr)
        return;
    legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading any provider explicitly stops libcrypto from loading the default one by itself, so
    // without this line the ordinary algorithms would no longer be found.
    base = OSSL_PROVIDER_load(nullptr, "default");
    std::atexit(
        []
        {
            OSSL_PROVIDER_unload(legacy);
            OSSL_PROVIDER_unload(base);
        });
}

// One-shot libcrypto cipher without padding; rc2Bits sets the RC2 effective length.
inline Bytes openssl(const char* name, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt,
                     int rc2Bits = 0)
{
    loadLegacyProvider();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EXPECT_NE(nullptr, cipher) << name;
    if (cipher == nullptr)
        return Bytes();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The first init sets cipher and direction without a key. Key length and RC2 effective bits
    // must be in place before the second init computes the key schedule; its -1 keeps the
    // direction.
    EXPECT_EQ(1, EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr));
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
    if (rc2Bits != 0)
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, rc2Bits, nullptr);
    EXPECT_EQ(1, EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), -1, nullptr));
    // With padding off, block ciphers need whole blocks of data, or the final call fails.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(data.size() + 32);
    int n = 0;
    int m = 0;
    EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &m));
    out.resize(static_cast<size_t>(n + m));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    ERR_clear_error();
    return out;
}

inline Bytes pkcs5(Bytes data, size_t block)
{
    // Data that already fills its last block gets a whole extra block: with block 8, 5 bytes gain
    // three of value 3, and 8 bytes gain eight of value 8.
    const size_t n = block - data.size() % block;
    data.insert(data.end(), n, static_cast<unsigned char>(n));
    return data;
}

inline Bytes digest(const char* name, const Bytes& data)
{
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    EVP_MD_free(md);
    return out;
}

} // namespace secrettest

#endif
