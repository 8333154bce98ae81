/*
 * Checks conversions between UTF-8 and wide text, the two Windows-style wrapper calls with their
 * length rules, and the counting form of printf. Values above 0xFFFF are expected in a single
 * wchar_t, so the tests need a 32-bit wchar_t. A result of zero stands for refusal, whether the
 * cause is malformed input, a null source or an output that is too small.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "Toolbox/TextConversion.h"

namespace
{

// Shrinks the buffer to the returned count, so a refused input, which returns 0, comes back as an
// empty vector. The room of 16 is larger than the longest expected result.
std::vector<wchar_t> decode(const std::string& bytes, int flags, size_t room = 16)
{
    std::vector<wchar_t> out(room);
    const size_t n = utf8_to_wchar(bytes.data(), bytes.size(), out.data(), out.size(), flags);
    out.resize(n);
    return out;
}

TEST(Utf8ToWchar, FlagCases)
{
    typedef std::vector<wchar_t> W;
    // With flags 0 one malformed sequence empties the whole result, even after good text as in
    // "A\xFF"; UTF8_IGNORE_ERROR drops only the bad bytes. Some literals are split because a hex
    // escape takes in every hex digit that follows, so "\xFF" "B" must not be joined. In the bad
    // continuation row E2 is dropped, '(' is read again as a character of its own, AC is then a
    // stray byte and is dropped, and C remains.
    const struct
    {
        const char* name;
        std::string bytes;
        int flags;
        W expected;
    } cases[] = {
        {"plain ascii", "AB", 0, W{0x41, 0x42}},
        {"two byte", "\xC3\xA9", 0, W{0xE9}},
        {"four byte", "\xF0\x9F\x98\x80", 0, W{0x1F600}},
        {"six byte", "\xFD\xBF\xBF\xBF\xBF\xBF", 0, W{0x7FFFFFFF}},
        {"C0 refused", std::string("\xC0\x80", 2), 0, W{}},
        {"C0 decoded when ignoring", std::string("\xC0\x80", 2), UTF8_IGNORE_ERROR, W{0}},
        {"C1 refused", "\xC1\x81", 0, W{}},
        {"F5 refused", "\xF5\x80\x80\x80", 0, W{}},
        {"FF refused", "A\xFF", 0, W{}},
        {"FF skipped",
         "A\xFF"
         "B",
         UTF8_IGNORE_ERROR, W{0x41, 0x42}},
        {"stray continuation",
         "A\x80"
         "B",
         0, W{}},
        {"stray continuation skipped",
         "A\x80"
         "B",
         UTF8_IGNORE_ERROR, W{0x41, 0x42}},
        {"truncated", "A\xE2\x82", 0, W{}},
        {"truncated skipped", "A\xE2\x82", UTF8_IGNORE_ERROR, W{0x41}},
        {"bad continuation skipped",
         "\xE2(\xAC"
         "C",
         UTF8_IGNORE_ERROR, W{0x28, 0x43}},
        {"surrogate refused", "\xED\xA0\x80", 0, W{}},
        {"surrogate dropped",
         "a\xED\xA0\x80"
         "b",
         UTF8_IGNORE_ERROR, W{0x61, 0x62}},
        {"BOM kept",
         "\xEF\xBB\xBF"
         "a",
         0, W{0xFEFF, 0x61}},
        {"BOM dropped",
         "\xEF\xBB\xBF"
         "a",
         UTF8_SKIP_BOM, W{0x61}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, decode(c.bytes, c.flags)) << c.name;
}

TEST(Utf8ToWchar, CountingAndLimits)
{
    // Counting mode counts every sequence, surrogates and marks included.
    const std::string mixed = "\xEF\xBB\xBF"
                              "a\xED\xA0\x80";
    // A null output of size 0 asks for a count. The mark, 'a' and the surrogate give 3 although
    // UTF8_SKIP_BOM is set, so the count can be larger than what a real conversion writes.
    EXPECT_EQ(3u, utf8_to_wchar(mixed.data(), mixed.size(), nullptr, 0, UTF8_SKIP_BOM));

    wchar_t out[2];
    // Ignoring errors does not allow a partial result: three characters for two places still
    // return 0.
    EXPECT_EQ(0u, utf8_to_wchar("abc", 3, out, 2, UTF8_IGNORE_ERROR)) << "no room";
    EXPECT_EQ(0u, utf8_to_wchar(nullptr, 3, out, 2, 0));
    EXPECT_EQ(0u, utf8_to_wchar("abc", 0, out, 2, 0));
    // A real buffer of size 0 is a failure, not a request for a count.
    EXPECT_EQ(0u, utf8_to_wchar("abc", 3, out, 0, 0));
}

TEST(WcharToUtf8, EncodedLengthsAndErrors)
{
    // The rows sit on both sides of each length limit: 7, 11, 16, 21, 26 and 31 value bits are the
    // most that one to six bytes can carry.
    const struct
    {
        long value;
        size_t length;
    } cases[] = {
        {0x7F, 1},     {0x80, 2},     {0x7FF, 2},     {0x800, 3},     {0xFFFF, 3},     {0x10000, 4},
        {0x1FFFFF, 4}, {0x200000, 5}, {0x3FFFFFF, 5}, {0x4000000, 6}, {0x7FFFFFFF, 6},
    };
    for (const auto& c : cases)
    {
        const wchar_t in = static_cast<wchar_t>(c.value);
        char out[8];
        // Asserted, because the decoding below reads the first c.length bytes of out.
        ASSERT_EQ(c.length, wchar_to_utf8(&in, 1, out, sizeof(out), 0)) << std::hex << c.value;
        EXPECT_EQ(c.length, wchar_to_utf8(&in, 1, nullptr, 0, 0));
        // What is written decodes back to the value.
        wchar_t back = 0;
        EXPECT_EQ(1u, utf8_to_wchar(out, c.length, &back, 1, 0));
        EXPECT_EQ(c.value, static_cast<long>(back));
    }

    // A lone surrogate and a negative value cannot be encoded. Without the flag they refuse the
    // whole string; with it only 'a' and 'b' are left, two bytes.
    const wchar_t bad[] = {L'a', static_cast<wchar_t>(0xDC00), static_cast<wchar_t>(-5), L'b'};
    char out[8] = {};
    EXPECT_EQ(0u, wchar_to_utf8(bad, 4, out, sizeof(out), 0));
    EXPECT_EQ(2u, wchar_to_utf8(bad, 4, out, sizeof(out), UTF8_IGNORE_ERROR));
    EXPECT_EQ("ab", std::string(out, 2));
    const wchar_t euro = 0x20AC;
    // The euro sign needs three bytes and only two are offered.
    EXPECT_EQ(0u, wchar_to_utf8(&euro, 1, out, 2, 0)) << "no room";
    const wchar_t bom[] = {0xFEFF, L'x'};
    EXPECT_EQ(1u, wchar_to_utf8(bom, 2, out, sizeof(out), UTF8_SKIP_BOM));
}

TEST(MultiByteToWideChar, LengthRules)
{
    // Length -1 means a zero-terminated source, and the terminator is part of the count: 3 + 1 =
    // 4. A counted source of 3 gives 3.
    EXPECT_EQ(4, MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0));
    EXPECT_EQ(3, MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 0));
    // Five source bytes are offered, but conversion ends at the embedded zero: two characters and
    // the terminator.
    EXPECT_EQ(3, MultiByteToWideChar(CP_UTF8, 0, "ab\0cd", 5, nullptr, 0))
        << "NUL inside: text and terminator";
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, nullptr, 0));
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0));

    wchar_t out[8];
    // The '#' filling shows later which elements the call has written.
    for (wchar_t& w : out)
        w = L'#';
    EXPECT_EQ(3, MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9z", -1, out, 8));
    EXPECT_EQ(0xE9, out[0]);
    EXPECT_EQ(L'z', out[1]);
    EXPECT_EQ(0, out[2]);

    for (wchar_t& w : out)
        w = L'#';
    // Four characters and the terminator need five places. The call fails as a whole and must
    // leave the buffer as it was.
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abcd", -1, out, 4)) << "no room for the terminator";
    EXPECT_EQ(L'#', out[0]) << "nothing written";
    EXPECT_EQ(3, MultiByteToWideChar(CP_UTF8, 0, "abc", 3, out, 3));
    EXPECT_EQ(L'#', out[3]) << "no terminator for a counted source";

    EXPECT_EQ(4, MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0));
}

TEST(WideCharToMultiByte, LengthRules)
{
    // The source length counts wide characters and the result counts bytes: 2 for the accented
    // letter, 1 for 'z' and 1 for the terminator.
    EXPECT_EQ(4, WideCharToMultiByte(CP_UTF8, 0, L"\u00E9z", -1, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(3, WideCharToMultiByte(CP_UTF8, 0, L"\u00E9z", 2, nullptr, 0, nullptr, nullptr));
    char out[8] = {};
    EXPECT_EQ(4, WideCharToMultiByte(CP_UTF8, 0, L"\u00E9z", -1, out, 8, nullptr, nullptr));
    EXPECT_STREQ("\xC3\xA9z", out);
    // Three bytes would hold the text but not its terminator, so the call returns 0.
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, L"\u00E9z", -1, out, 3, nullptr, nullptr));
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, nullptr, -1, out, 8, nullptr, nullptr));
    EXPECT_EQ(4, WideCharToMultiByte(CP_ACP, 0, L"abc", -1, nullptr, 0, nullptr, nullptr));
}

// Turns variable arguments into the va_list that _vscprintf takes; va_end has to run before the
// return.
int measure(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = _vscprintf(format, args);
    va_end(args);
    return n;
}

TEST(Vscprintf, CountsWithoutTerminator)
{
    EXPECT_EQ(0, measure(""));
    // The text would be "abcd-003F": 4 + 1 + 4 = 9 characters, with the terminator left out.
    EXPECT_EQ(9, measure("%s-%04X", "abcd", 0x3F));
}

} // namespace
