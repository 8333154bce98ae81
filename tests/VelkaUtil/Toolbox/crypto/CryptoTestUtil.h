#ifndef CRYPTO_TEST_UTIL_H
#define CRYPTO_TEST_UTIL_H

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "TestHex.h"
#include <cstdlib>
#include <string>
#include <vector>

namespace cryptotest
{

using velkatest::Bytes;

inline Bytes fromHex(const std::string& hex)
{
    return velkatest::fromHex(hex);
}

inline std::string toHex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i)
    {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string toHex(const Bytes& b)
{
    return toHex(b.data(), b.size());
}

inline Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Deterministic filler so failures reproduce.
inline Bytes pattern(size_t n, unsigned seed = 1)
{
    Bytes b(n);
    unsigned x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i)
    {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<unsigned char>(x >> 16);
    }
    return b;
}

// MD4, RIPEMD-160, RC2, RC4, DES and friends live in the legacy provider.
// They are unloaded at exit so the leak checker sees a clean library.
inline void loadLegacyProvider()
{
    static OSSL_PROVIDER* legacy = nullptr;
    static OSSL_PROVIDER* base = nullptr;
    if (legacy != nullptr)
        return;
    legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    base = OSSL_PROVIDER_load(nullptr, "default");
    std::atexit(
        []
        {
            OSSL_PROVIDER_unload(legacy);
            OSSL_PROVIDER_unload(base);
        });
}

} // namespace cryptotest

#endif
