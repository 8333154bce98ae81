/*
 * Checks CString: building it from narrow and wide text, joining, searching, cutting, formatting
 * and changing case. EXPECT_STREQ receives the objects directly, relying on their conversion to a
 * C string. Text is held as UTF-8, so lengths and positions count bytes and not characters. Case
 * mapping also depends on the process locale, which the test for it switches and then restores.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "Toolbox/CString.h"

namespace
{

TEST(CString, Construction)
{
    EXPECT_STREQ("", CString());
    EXPECT_STREQ("", CString(static_cast<const char*>(nullptr)));
    EXPECT_STREQ("abc", CString("abc"));
    // The count limits how much is copied; a count of 0 gives an empty string.
    EXPECT_STREQ("ab", CString("abcdef", 2));
    EXPECT_STREQ("", CString("abc", 0));
    EXPECT_STREQ("xxx", CString('x', 3));
    CString copy(CString("copy"));
    EXPECT_STREQ("copy", copy);
}

TEST(CString, WideTextBecomesUtf8)
{
    // The rows need two, three and four UTF-8 bytes for a single character.
    const struct
    {
        const wchar_t* wide;
        const char* utf8;
    } cases[] = {
        {L"abc", "abc"},
        {L"\u00E9t\u00E9", "\xC3\xA9t\xC3\xA9"},
        {L"\u20AC", "\xE2\x82\xAC"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {L"", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_STREQ(c.utf8, CString(c.wide));
        CString assigned;
        assigned = c.wide;
        EXPECT_STREQ(c.utf8, assigned);
    }
    // The count is in wide characters: one of them is taken, and it becomes two bytes.
    EXPECT_STREQ("\xC3\xA9", CString(L"\u00E9t\u00E9", 1));

    // Surrogates cannot be encoded and are left out.
    const wchar_t withSurrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    EXPECT_STREQ("ab", CString(withSurrogate));
}

TEST(CString, ConcatenationAndAssignment)
{
    CString s("ab");
    s += "cd";
    s += CString("ef");
    EXPECT_STREQ("abcdef", s);
    EXPECT_STREQ("abcdefgh", s + CString("gh"));
    // Appending a string to itself must read the old text before its storage is replaced.
    s += s;
    EXPECT_STREQ("abcdefabcdef", s);
    s = 'z';
    EXPECT_STREQ("z", s);
    s = static_cast<const char*>(nullptr);
    EXPECT_STREQ("", s);
    EXPECT_TRUE(CString("x") == "x");
    EXPECT_TRUE(CString("x") != CString("y"));
}

TEST(CString, MidFindDelete)
{
    const CString text("abcdef");
    // A negative position is moved to 0 with the count unchanged, so -3 with count 2 gives "ab". A
    // count past the end is cut, and a negative count gives nothing.
    const struct
    {
        int pos;
        int count;
        const char* expected;
    } mids[] = {
        {2, 100, "cdef"}, {7, 1, ""}, {-3, 2, "ab"}, {1, -1, ""}, {0, 6, "abcdef"}, {5, 1, "f"},
    };
    for (const auto& m : mids)
        EXPECT_STREQ(m.expected, text.Mid(m.pos, m.count)) << m.pos << "," << m.count;
    EXPECT_STREQ("cdef", text.Mid(2));
    EXPECT_STREQ("", text.Mid(7));

    EXPECT_EQ(2, text.Find("cd"));
    EXPECT_EQ(-1, text.Find("x"));
    EXPECT_EQ(-1, CString().Find("a"));
    // A start position at or past the end finds nothing instead of reading beyond the text.
    EXPECT_EQ(-1, CString("abc").Find("x", 10));
    EXPECT_EQ(-1, CString("abc").Find("a", 3));
    EXPECT_EQ(3, CString("abcabc").Find("a", 1));
    EXPECT_EQ(2, text.FindOneOf("xyc"));
    EXPECT_EQ(-1, text.FindOneOf("xyz"));

    // Delete returns the new length. A position of -1 acts as 0, a position at the end removes
    // nothing, and a count that is too large stops at the end.
    const struct
    {
        int pos;
        int count;
        const char* after;
        int length;
    } deletes[] = {
        {1, 2, "adef", 4}, {-1, 1, "bcdef", 5}, {2, 0, "abcdef", 6}, {6, 1, "abcdef", 6}, {4, 50, "abcd", 4},
    };
    for (const auto& d : deletes)
    {
        CString s(text);
        EXPECT_EQ(d.length, s.Delete(d.pos, d.count));
        EXPECT_STREQ(d.after, s);
    }
}

TEST(CString, RemoveCompareGetAt)
{
    CString s("a b  c ");
    // Returns how many characters were removed: one, two and one spaces make 4.
    EXPECT_EQ(4, s.Remove(' '));
    EXPECT_STREQ("abc", s);
    EXPECT_EQ(0, s.Compare("abc"));
    EXPECT_LT(s.Compare("abd"), 0);
    EXPECT_GT(s.Compare("ab"), 0);
    EXPECT_EQ(0, s.CompareNoCase("ABC"));
    EXPECT_EQ('b', CString("abc").GetAt(1));
    EXPECT_EQ(-1, CString("abc").GetAt(3));
    EXPECT_EQ(-1, CString("abc").GetAt(-1));
}

TEST(CString, FormatAndBuffer)
{
    CString s;
    s.Format("%s-%04X-%d", "id", 0x3F00, 7);
    EXPECT_STREQ("id-3F00-7", s);
    EXPECT_EQ(9, s.GetLength());

    std::string longText(5000, 'q');
    s.Format("%s!", longText.c_str());
    EXPECT_EQ(5001, s.GetLength());

    CString b("ab");
    // The old text stays in the enlarged buffer. The strcpy below writes ten characters and a
    // terminator, eleven bytes, and the string then reports the new text with no release call.
    char* raw = b.GetBuffer(10);
    EXPECT_STREQ("ab", raw);
    strcpy(raw, "0123456789");
    EXPECT_STREQ("0123456789", b);
    EXPECT_EQ('9', b.GetAt(9));

    b.Empty();
    EXPECT_EQ(0, b.GetLength());
}

TEST(CString, CaseMappingIsUtf8Aware)
{
    CString ascii("MiXeD");
    ascii.MakeLower();
    EXPECT_STREQ("mixed", ascii);
    ascii.MakeUpper();
    EXPECT_STREQ("MIXED", ascii);

    const char* previous = setlocale(LC_CTYPE, nullptr);
    // The pointer from setlocale may be overwritten by a later call, so the name is copied before
    // the locale changes.
    std::string saved = previous != nullptr ? previous : "C";
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        GTEST_SKIP() << "no C.UTF-8 locale";
    CString accented("\xC3\xA9t\xC3\xA9");
    accented.MakeUpper();
    EXPECT_STREQ("\xC3\x89T\xC3\x89", accented);
    accented.MakeLower();
    EXPECT_STREQ("\xC3\xA9t\xC3\xA9", accented);

    // U+023A lowers to the longer U+2C65: no room, so the text is kept.
    CString tight("\xC8\xBA");
    tight.MakeLower();
    EXPECT_STREQ("\xC8\xBA", tight);
    // The locale belongs to the whole process and would otherwise carry over into later tests.
    setlocale(LC_CTYPE, saved.c_str());
}

TEST(CString, LoadStringWithoutStringExportStaysEmpty)
{
    // The old text shows whether a failed load clears the string or just leaves it alone.
    CString s("stale");
    s.LoadString(nullptr, 1);
    EXPECT_STREQ("", s);
}

} // namespace
