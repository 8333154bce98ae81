/*
 * Converts between bytes and hex text, two digits per byte with the high half first, and widens
 * characters to two bytes. The overloads without an output buffer allocate one with new[], which
 * the caller must release with delete[]. Digits are written in upper case and read in either case.
 */
#include "Toolbox/crypto/HexConversion.h"

#include <cstring>

namespace Algos
{

unsigned char char2digit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned char>(c - 'A' + 10);
    // Other characters count as 0 and raise no error, so callers cannot tell "G0" from "00".
    return 0;
}

char digit2char(unsigned char d)
{
    if (d < 10)
        return static_cast<char>('0' + d);
    if (d < 16)
        return static_cast<char>('A' + d - 10);
    return 0;
}

long ascii2byte(const char* s, long n, unsigned char* out)
{
    if (s == nullptr || out == nullptr || n < 2)
        return 0;
    // An odd last digit is ignored: "ABC" gives the single byte AB.
    long count = n / 2;
    for (long i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(16 * char2digit(s[2 * i]) + char2digit(s[2 * i + 1]));
    return count;
}

unsigned char* ascii2byte(const char* s, long n)
{
    long count = n > 0 ? n / 2 : 0;
    // At least one byte is allocated, so the result is not null even when nothing is converted.
    unsigned char* out = new unsigned char[count > 0 ? count : 1];
    ascii2byte(s, n, out);
    return out;
}

unsigned char* ascii2byte(const char* s)
{
    if (s == nullptr)
        return nullptr;
    return ascii2byte(s, static_cast<long>(std::strlen(s)));
}

long byte2ascii(const unsigned char* p, long n, char* out)
{
    if (out == nullptr)
        return 0;
    if (p == nullptr || n < 0)
        n = 0;
    for (long i = 0; i < n; ++i)
    {
        out[2 * i] = digit2char(p[i] >> 4);
        out[2 * i + 1] = digit2char(p[i] & 0x0F);
    }
    // out must therefore hold 2 * n + 1 characters.
    out[2 * n] = 0;
    return 2 * n;
}

char* byte2ascii(const unsigned char* p, long n)
{
    if (n < 0)
        n = 0;
    char* out = new char[2 * n + 1];
    byte2ascii(p, n, out);
    return out;
}

void toWideChar(const char* s, long n, unsigned char* out)
{
    toWideChar(reinterpret_cast<const unsigned char*>(s), n, out);
}

void toWideChar(const unsigned char* s, long n, unsigned char* out)
{
    if (s == nullptr || out == nullptr)
        return;
    for (long i = 0; i < n; ++i)
    {
        // High byte first: 'A' becomes 00 41. out needs 2 * n bytes and gets no terminator.
        out[2 * i] = 0;
        out[2 * i + 1] = s[i];
    }
}

long ascii2asciiCode(const char* s, char* out, long outSize)
{
    if (s == nullptr || out == nullptr || outSize < 1)
        return 0;
    long n = static_cast<long>(std::strlen(s));
    // Longer text is cut to whole characters: an outSize of 8 leaves room for 3.
    long room = (outSize - 1) / 2;
    if (n > room)
        n = room;
    return byte2ascii(reinterpret_cast<const unsigned char*>(s), n, out);
}

} // namespace Algos
