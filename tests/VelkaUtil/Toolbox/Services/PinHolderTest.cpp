/*
 * Exercises a PIN container that stores its bytes encrypted in a fixed buffer and gives them out
 * in clear through GetPin. A subclass opens up the stored buffer and the usable flag, so a test
 * can set what is at rest beside what the clear helper reads back. The cases run through building,
 * appending, replacing, cutting at 1024 bytes and emptying. The secure string is tested with it,
 * as it converts between UTF-8 bytes and wide characters.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "Toolbox/CSecureString.h"
#include "Toolbox/PinHolder.h"

namespace
{

// Reaches the holder's raw buffer.
class RawPin : public PinHolder
{
public:
    using PinHolder::PinHolder;
    const unsigned char* raw() const { return m_pbBuffer; }
    void disable() { m_bUsable = false; }
    bool rawContains(const std::string& text) const
    {
        // The size is passed because encrypted bytes may include zeros, and a string built from
        // the pointer alone would end at the first one.
        return std::string(reinterpret_cast<const char*>(raw()), kBufferSize).find(text) != std::string::npos;
    }
};

std::string clear(const PinHolder& pin)
{
    CharArray out;
    pin.GetPin(out);
    return std::string(out.begin(), out.end());
}

TEST(PinHolder, KeepsTheValueEncryptedAtRest)
{
    RawPin pin("4711");
    ASSERT_TRUE(pin.isOK());
    EXPECT_EQ(pin.GetLength(), 4u);
    EXPECT_FALSE(pin.rawContains("4711"));
    EXPECT_EQ(clear(pin), "4711");
    EXPECT_FALSE(pin.rawContains("4711")); // protected again after GetPin

    pin.AddChar(L'8');
    EXPECT_FALSE(pin.rawContains("47118"));
    EXPECT_EQ(clear(pin), "47118");

    // Six characters become seven bytes, since U+00E9 is stored as C3 A9 in UTF-8.
    pin.UpdatePin(const_cast<wchar_t*>(L"s\u00e9same"));
    EXPECT_FALSE(pin.rawContains("s\xC3\xA9same"));
    EXPECT_EQ(clear(pin), "s\xC3\xA9same");
    EXPECT_EQ(std::wstring(CSecureString(pin).m_pwszValue), L"s\u00e9same");
}

TEST(PinHolder, SameValueSameCiphertextAcrossHolders)
{
    RawPin a("123456");
    RawPin b(reinterpret_cast<unsigned char*>(const_cast<char*>("123456")), 6);
    // The whole buffer is compared, so the bytes behind the six digits must be repeatable too.
    EXPECT_EQ(memcmp(a.raw(), b.raw(), PinHolder::kBufferSize), 0);
    RawPin copy(a);
    EXPECT_EQ(memcmp(a.raw(), copy.raw(), PinHolder::kBufferSize), 0);
    EXPECT_EQ(clear(copy), "123456");
}

TEST(PinHolder, OverLongValuesAreCut)
{
    std::string bytes(2000, 'x');
    PinHolder narrow(bytes.c_str(), 2000);
    EXPECT_EQ(narrow.GetLength(), 1024u);
    EXPECT_EQ(clear(narrow), std::string(1024, 'x'));

    // 600 two-byte characters: whole characters are kept, 512 of them.
    std::wstring wide(600, L'\u00e9');
    PinHolder w(wide.c_str());
    // GetLength counts bytes while m_nLength counts characters: 1024 bytes hold 512 two-byte
    // characters.
    EXPECT_EQ(w.GetLength(), 1024u);
    CSecureString back(w);
    EXPECT_EQ(back.m_nLength, 512);

    // 3 + 1022 bytes would not fit: the third character is dropped whole.
    std::wstring mixed = std::wstring(1022, L'a') + L"\u20ac";
    PinHolder m(mixed.c_str());
    EXPECT_EQ(m.GetLength(), 1022u);
}

TEST(PinHolder, AddCharStopsAtTheBufferEnd)
{
    std::string full(1024, '1');
    PinHolder a(full.c_str());
    a.AddChar(L'2');
    EXPECT_EQ(a.GetLength(), 1024u);

    std::string almost(1023, '1');
    PinHolder b(almost.c_str());
    b.AddChar(L'\u00e9'); // two bytes
    // 1023 + 2 would pass 1024, so the character is refused whole and the last byte stays free for
    // the one-byte '2'.
    EXPECT_EQ(b.GetLength(), 1023u);
    b.AddChar(L'2');
    EXPECT_EQ(b.GetLength(), 1024u);
    EXPECT_EQ(clear(b), almost + "2");
}

TEST(PinHolder, UpdatesIgnoredWhenNotUsable)
{
    RawPin pin("1234");
    pin.disable();
    pin.UpdatePin(const_cast<wchar_t*>(L"9999"));
    pin.UpdatePin(reinterpret_cast<unsigned char*>(const_cast<char*>("99")), 2);
    pin.AddChar(L'9');
    EXPECT_EQ(pin.GetLength(), 4u);
    // Reading still works on a disabled holder; the three updates leave the old value in place.
    EXPECT_EQ(clear(pin), "1234");
}

TEST(PinHolder, ClearAndEmpty)
{
    PinHolder empty;
    EXPECT_TRUE(empty.isOK());
    EXPECT_EQ(empty.GetLength(), 0u);
    EXPECT_EQ(clear(empty), "");
    PinHolder pin("1234");
    pin.Clear();
    EXPECT_EQ(pin.GetLength(), 0u);
    EXPECT_EQ(clear(pin), "");
    // The cast picks the narrow-text constructor; a null pointer gives an empty holder even with a
    // length of 5.
    PinHolder none(static_cast<const char*>(nullptr), 5);
    EXPECT_EQ(none.GetLength(), 0u);
}

TEST(SecureString, GrowsTo1024Characters)
{
    CSecureString s;
    for (int i = 0; i < 1100; ++i)
        s += L'a';
    EXPECT_EQ(s.m_nLength, 1024);
    // The terminator sits after the 1024 characters, so the buffer needs room for 1025.
    EXPECT_EQ(s.m_pwszValue[1024], L'\0');

    std::wstring longText(2000, L'b');
    CSecureString cut(const_cast<wchar_t*>(longText.c_str()));
    EXPECT_EQ(cut.m_nLength, 1024);

    CharArray utf8;
    const char* text = "caf\xC3\xA9";
    utf8.assign(text, text + 5);
    CSecureString fromBytes(utf8);
    EXPECT_EQ(std::wstring(fromBytes.m_pwszValue), L"caf\u00e9");
    CSecureString copy(fromBytes);
    EXPECT_EQ(copy.m_nLength, 4);
    EXPECT_EQ(std::wstring(copy.m_pwszValue), L"caf\u00e9");
}

} // namespace
