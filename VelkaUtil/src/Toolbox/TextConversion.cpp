/*
 * Converts between UTF-8 and wide characters with its own codec and offers it behind Win32-style
 * functions. MultiByteToWideChar and WideCharToMultiByte both run convertText, which picks the
 * input units, converts them into a temporary vector and copies the result out only if it fits.
 * CP_UTF8 uses the codec; other code pages use the C library and so depend on the current locale.
 * A null destination asks for the size only.
 */
#include "Toolbox/TextConversion.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace
{

const unsigned int kBom = 0xFEFF;

bool isSurrogate(long value)
{
    return value >= 0xD800 && value <= 0xDFFF;
}

// Continuation bytes announced by a lead byte, or -1 when it fits no pattern.
int trailingCount(unsigned char lead)
{
    if (lead < 0x80)
        return 0;
    if ((lead & 0xE0) == 0xC0)
        return 1;
    if ((lead & 0xF0) == 0xE0)
        return 2;
    if ((lead & 0xF8) == 0xF0)
        return 3;
    if ((lead & 0xFC) == 0xF8)
        return 4;
    if ((lead & 0xFE) == 0xFC)
        return 5;
    return -1;
}

// Bytes needed for a value, including the old 5- and 6-byte forms above 0x1FFFFF that
// trailingCount also accepts.
size_t encodedLength(long value)
{
    if (value < 0x80)
        return 1;
    if (value < 0x800)
        return 2;
    if (value < 0x10000)
        return 3;
    if (value < 0x200000)
        return 4;
    if (value < 0x4000000)
        return 5;
    return 6;
}

} // namespace

size_t utf8_to_wchar(const char* in, size_t insize, wchar_t* out, size_t outsize, int flags)
{
    if (in == nullptr || insize == 0 || (out != nullptr && outsize == 0))
        return 0;

    const bool ignore = (flags & UTF8_IGNORE_ERROR) != 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    const unsigned char* end = p + insize;
    size_t produced = 0;

    while (p < end)
    {
        const unsigned char lead = *p;
        if (!ignore && (lead == 0xC0 || lead == 0xC1 || lead == 0xF5 || lead == 0xFF))
            return 0;

        const int n = trailingCount(lead);
        // A sequence is bad if its lead fits no pattern, if fewer than n bytes follow it, or if
        // one of those is not of the form 10xxxxxx. The length test comes first so that the loop
        // cannot read past end.
        bool bad = n < 0 || static_cast<size_t>(end - p - 1) < static_cast<size_t>(n < 0 ? 0 : n);
        for (int i = 1; !bad && i <= n; ++i)
            bad = (p[i] & 0xC0) != 0x80;
        if (bad)
        {
            if (!ignore)
                return 0;
            // Only one byte is skipped, so decoding can pick up at the next one: in C3 41 the C3
            // is dropped and 41 still gives the letter A.
            ++p;
            continue;
        }

        // Counting does not decode, so surrogates and byte order marks are counted here though the
        // writing pass may drop them. The count is therefore an upper bound.
        if (out == nullptr)
        {
            ++produced;
            p += n + 1;
            continue;
        }

        // The mask keeps the payload bits of the lead, 0x3F >> 2 = 0x0F for a 3-byte form. E2 82
        // AC starts with 2, becomes 0x82 after the second byte and 0x20AC after the third.
        unsigned long value = n == 0 ? lead : (lead & (0x3F >> n));
        for (int i = 1; i <= n; ++i)
            value = (value << 6) | (p[i] & 0x3F);
        p += n + 1;

        if (isSurrogate(static_cast<long>(value)))
        {
            if (!ignore)
                return 0;
            continue;
        }
        if ((flags & UTF8_SKIP_BOM) && value == kBom)
            continue;
        // Running out of room is an error, not a truncation: the result is 0 even though out
        // already holds some characters.
        if (produced >= outsize)
            return 0;
        out[produced++] = static_cast<wchar_t>(value);
    }
    return produced;
}

size_t wchar_to_utf8(const wchar_t* in, size_t insize, char* out, size_t outsize, int flags)
{
    if (in == nullptr || insize == 0 || (out != nullptr && outsize == 0))
        return 0;

    const bool ignore = (flags & UTF8_IGNORE_ERROR) != 0;
    size_t produced = 0;

    for (size_t i = 0; i < insize; ++i)
    {
        const long value = static_cast<long>(in[i]);
        if (value < 0 || isSurrogate(value))
        {
            if (!ignore)
                return 0;
            continue;
        }
        if ((flags & UTF8_SKIP_BOM) && value == static_cast<long>(kBom))
            continue;

        const size_t n = encodedLength(value);
        if (out == nullptr)
        {
            produced += n;
            continue;
        }
        // Cannot underflow, because produced never exceeds outsize once this test has passed for
        // each earlier character.
        if (outsize - produced < n)
            return 0;

        unsigned char* dst = reinterpret_cast<unsigned char*>(out + produced);
        if (n == 1)
        {
            dst[0] = static_cast<unsigned char>(value);
        }
        else
        {
            static const unsigned char leadMark[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
            unsigned long rest = static_cast<unsigned long>(value);
            // Fills from the last byte back, 6 bits at a time. 0x20AC gives AC, then 82, and the
            // remaining 2 joins the mark 0xE0 to form the lead E2.
            for (size_t k = n - 1; k > 0; --k)
            {
                dst[k] = static_cast<unsigned char>(0x80 | (rest & 0x3F));
                rest >>= 6;
            }
            dst[0] = static_cast<unsigned char>(leadMark[n] | rest);
        }
        produced += n;
    }
    return produced;
}

namespace
{

// The units a Win32-style length selects, and whether a terminator belongs to them.
template <typename T> size_t selectUnits(const T* src, int length, bool& withTerminator)
{
    size_t count = 0;
    if (length < 0)
    {
        while (src[count] != 0)
            ++count;
        withTerminator = true;
        return count;
    }
    while (count < static_cast<size_t>(length) && src[count] != 0)
        ++count;
    withTerminator = count < static_cast<size_t>(length);
    return count;
}

// Both directions behave alike: UTF-8 through our own codec, any other code page through the C locale.
template <typename From, typename To>
int convertText(bool utf8, const From* src, int length, To* dst, int dstSize,
                size_t (*utf8Convert)(const From*, size_t, To*, size_t, int),
                size_t (*localeConvert)(To*, const From*, size_t))
{
    if (src == nullptr || length == 0)
        return 0;

    bool withTerminator = false;
    const size_t units = selectUnits(src, length, withTerminator);

    size_t converted = 0;
    std::vector<To> out;
    if (utf8)
    {
        converted = utf8Convert(src, units, nullptr, 0, UTF8_IGNORE_ERROR);
        if (converted == 0)
            return 0;
        if (dst != nullptr)
        {
            out.resize(converted);
            // The count is taken again, as this pass can produce fewer characters than were
            // measured.
            converted = utf8Convert(src, units, out.data(), out.size(), UTF8_IGNORE_ERROR);
            if (converted == 0)
                return 0;
        }
    }
    else
    {
        // The C library functions need a terminated string, which src with an explicit length may
        // not be.
        std::basic_string<From> in(src, units);
        const size_t n = localeConvert(nullptr, in.c_str(), 0);
        if (n == static_cast<size_t>(-1))
            return 0;
        converted = n;
        if (dst != nullptr)
        {
            // One extra element for the terminator the library writes; it is not part of
            // converted.
            out.resize(n + 1);
            if (localeConvert(out.data(), in.c_str(), n + 1) == static_cast<size_t>(-1))
                return 0;
        }
    }

    const size_t needed = converted + (withTerminator ? 1 : 0);
    if (needed > static_cast<size_t>(INT32_MAX))
        return 0;
    if (dst == nullptr)
        return static_cast<int>(needed);
    // Tested before anything is copied, so a destination that is too small stays untouched.
    if (dstSize < 0 || needed > static_cast<size_t>(dstSize))
        return 0;
    if (converted > 0)
        memcpy(dst, out.data(), converted * sizeof(To));
    if (withTerminator)
        dst[converted] = 0;
    return static_cast<int>(needed);
}

} // namespace

int MultiByteToWideChar(UINT codePage, DWORD, const char* src, int length, wchar_t* dst, int dstSize)
{
    return convertText(codePage == CP_UTF8, src, length, dst, dstSize, utf8_to_wchar, mbstowcs);
}

// The flags, the default character and the used-default pointer are ignored; nothing is written
// through the last one.
int WideCharToMultiByte(UINT codePage, DWORD, const wchar_t* src, int length, char* dst, int dstSize,
                        const char*, BOOL*)
{
    return convertText(codePage == CP_UTF8, src, length, dst, dstSize, wchar_to_utf8, wcstombs);
}

// Length of the formatted text without its terminator. The copy keeps args usable for the caller's
// own formatting call.
int _vscprintf(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    return n;
}
