#ifndef VELKA_TEST_TESTHEX_H
#define VELKA_TEST_TESTHEX_H

#include <string>
#include <vector>

namespace velkatest
{

// The byte strings of the tests (a file takes them with using velkatest::Bytes).
using Bytes = std::vector<unsigned char>;

// Bytes from hex text in either case; anything that is not a hex digit
// (spaces, colons, line breaks) is skipped.
inline std::vector<unsigned char> fromHex(const std::string& text)
{
    std::vector<unsigned char> out;
    int hi = -1;
    for (char c : text)
    {
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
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

// Upper-case hex text of the bytes.
inline std::string toHex(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes)
    {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// Hex text of n bytes counting up from 00 (wrapping after FF).
inline std::string countingHex(size_t n)
{
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i & 0xFF);
    return toHex(bytes);
}

} // namespace velkatest

#endif
