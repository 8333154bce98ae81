#ifndef CRYPTO_TEST_UTIL_H
#define CRYPTO_TEST_UTIL_H

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace cryptotest
{

typedef std::vector<unsigned char> Bytes;

inline Bytes fromHex(const std::string& hex)
{
    Bytes out;
    auto digit = [](char c) -> int
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    int hi = -1;
    for (char c : hex)
    {
        int d = digit(c);
        if (d < 0)
            continue;
        if (hi < 0)
        {
            hi = d;
        }
        else
        {
            out.push_back(static_cast<unsigned char>(hi * 16 + d));
            hi = -1;
        }
    }
    return out;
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
