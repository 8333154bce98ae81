// The panels' text rules: what the PIN field keeps, lengths in UTF-16
// units, the origin as one line, the PIN name in prompts.
#include <gtest/gtest.h>

#include "npapi/PanelText.h"
#include "npapi/SecretPin.h"

using namespace paneltext;

TEST(PanelText, PinFieldKeepsUnicodeDecimalDigitsOnly)
{
    struct Case
    {
        std::wstring typed;
        std::wstring kept;
    };
    const Case cases[] = {
        {L"12a3", L"123"},
        {L"", L""},
        {L" 1-2.3\t", L"123"},
        // Arabic-Indic, fullwidth and mathematical bold digits are decimal digits.
        {L"\u0661\u0662\uFF13\U0001D7D7", L"\u0661\u0662\uFF13\U0001D7D7"},
        // Superscripts, fractions and Roman numerals are not.
        {L"\u00B2\u00BD\u2167"
         L"4",
         L"4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(digitsOnly(c.typed), c.kept);
}

TEST(PanelText, LengthsCountUtf16Units)
{
    EXPECT_EQ(utf16Length(std::string("abc")), 3u);
    EXPECT_EQ(utf16Length(std::string("\xC3\xA9t\xC3\xA9")), 3u); // été
    EXPECT_EQ(utf16Length(std::string("\xE2\x82\xAC")), 1u);      // euro sign
    EXPECT_EQ(utf16Length(std::string("\xF0\x9F\x94\x91"
                                      "a")),
              3u); // key emoji, a
    EXPECT_EQ(utf16Length(std::wstring(L"1\U0001D7D7")), 3u);
}

TEST(PanelText, OriginBecomesOnePlainLine)
{
    EXPECT_EQ(oneLine("https://a.example"), "https://a.example");
    EXPECT_EQ(oneLine("a\nb\r\tc\x7F"), "a b  c ");
    // NEL (C2 85) and the line separator (E2 80 A8) break lines too.
    EXPECT_EQ(oneLine("a\xC2\x85"
                      "b\xE2\x80\xA8"
                      "c"),
              "a b c");
    EXPECT_EQ(oneLine("\xC3\xA9<b>&amp;</b>"), "\xC3\xA9<b>&amp;</b>");
}

TEST(PanelText, EveryPinPlaceholderIsReplaced)
{
    EXPECT_EQ(withPinName("For signing enter @PIN@:", "PIN2"), "For signing enter PIN2:");
    EXPECT_EQ(withPinName("@PIN@ and @PIN@", "@PIN@x"), "@PIN@x and @PIN@x");
    EXPECT_EQ(withPinName("no name", "PIN1"), "no name");
}

TEST(PanelText, SecretPinMovesItsOnlyCopy)
{
    SecretPin pin("1234", 4);
    SecretPin moved(std::move(pin));
    EXPECT_STREQ(moved.c_str(), "1234");
    EXPECT_EQ(moved.size(), 4u);
    EXPECT_STREQ(pin.c_str(), "");
    EXPECT_EQ(pin.size(), 0u);
}
