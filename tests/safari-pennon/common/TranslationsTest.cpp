// The host's texts: the language codes, the language kept between requests,
// and the table's texts in every language.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/Translations.h"

namespace
{

// Read while the program loads, before any test sets a language.
const std::string gSelectAtStart = Translations::translate("select");

// The keys are repeated by hand here, so a key added to the table is checked only once it is added
// to this list too.
const std::vector<std::string> kKeys = {
    "language",       "auth PIN",     "auth PIN pinpad", "sign PIN",  "sign PIN pinpad",    "tries left",
    "incorrect PIN2", "PIN2 blocked", "error",           "cancel",    "select certificate", "select",
    "certificate",    "type",         "valid to",        "cert info",
};
// One code of each language, in the table's order.
const std::vector<std::string> kLanguages = {"et", "en", "ru", "lt", "lv"};

// Rebuilds each code point: the lead byte gives the number of bytes to follow and the first bits,
// and each following byte adds six more. For C4 93 the lead leaves 0x04, and (0x04 << 6) | 0x13 is
// 0x113.
bool validUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();)
    {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t more = 0;
        unsigned long point = lead;
        if (lead >= 0xF0 && lead <= 0xF4)
            more = 3, point = lead & 0x07;
        else if (lead >= 0xE0)
            more = 2, point = lead & 0x0F;
        else if (lead >= 0xC2 && lead < 0xE0)
            more = 1, point = lead & 0x1F;
        else if (lead >= 0x80)
            return false;
        // i is below the size here, so the subtraction cannot wrap. A sequence cut off by the end
        // of the text is refused before the loop could read past it.
        if (more > text.size() - i - 1)
            return false;
        for (size_t k = 1; k <= more; ++k)
        {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            // A following byte must have the bits 10 on top; its lower six are the payload.
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        // The least code point that needs 0, 1, 2 or 3 further bytes, indexed by more. E0 80 AF
        // gives 0x2F, which is below 0x800 and so an overlong form.
        const unsigned long least[] = {0, 0x80, 0x800, 0x10000};
        if (point < least[more] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search goes on one character after each hit, so overlapping hits count as well:
    // "@PIN@PIN@" holds "@PIN@" twice.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(Translations, LanguageCodesAndTheLanguageKeptBetweenRequests)
{
    EXPECT_EQ(gSelectAtStart, "Select");
    // In order: a step with no code is a request without "lang".
    struct Step
    {
        const char* code;
        const char* key;
        const char* text;
    };
    // The order matters, as a null code relies on the language set by the step before it. Codes
    // match exactly: "ET", "lv " and the empty code are unknown and switch to English instead of
    // keeping the former language, which is why "ET" straight after "lat" gives "Cancel".
    const Step steps[] = {
        {"lat", "cancel", "Atcelt"},
        {nullptr, "select", "Izvēlēties"},
        {"ET", "cancel", "Cancel"},
        {"et", "cancel", "Katkesta"},
        {nullptr, "error", "Viga"},
        {"", "select", "Select"},
        {"est", "language", "ET"},
        {"en", "language", "EN"},
        {"rus", "language", "RU"},
        {"eng", "language", "EN"},
        {"ru", "language", "RU"},
        {"lit", "language", "LT"},
        {"lt", "language", "LT"},
        {"lv", "language", "LV"},
        {"EN", "language", "EN"},
        {"lv ", "language", "EN"},
        {"latvian", "language", "EN"},
        {"incorrect", "incorrect PIN2", "Incorrect PIN! "},
        {"ru", "tries left", "Возможных попыток:"},
    };
    for (const Step& step : steps)
    {
        // Skipping the call is the point of a null code: the text must then come from the language
        // already set.
        if (step.code != nullptr)
            Translations::setLanguage(step.code);
        EXPECT_EQ(Translations::translate(step.key), step.text)
            << (step.code != nullptr ? step.code : "(kept)") << " " << step.key;
    }
}

TEST(Translations, EveryKeyHasATextInEveryLanguage)
{
    // The prompts that carry the @PIN@ placeholder; all four are also in kKeys, so the first loop
    // has checked them for being present.
    const std::vector<std::string> prompts = {"auth PIN", "auth PIN pinpad", "sign PIN", "sign PIN pinpad"};
    for (const std::string& language : kLanguages)
    {
        Translations::setLanguage(language);
        for (const std::string& key : kKeys)
        {
            const std::string text = Translations::translate(key);
            EXPECT_FALSE(text.empty()) << language << " " << key;
            EXPECT_TRUE(validUtf8(text)) << language << " " << key;
        }
        // Exactly one placeholder in each: none would leave no place for the PIN's name, and a
        // second one would be left over after a single replacement.
        for (const std::string& key : prompts)
            EXPECT_EQ(occurrences(Translations::translate(key), "@PIN@"), 1u) << language << " " << key;
    }
    // The language is shared by the whole process, so it is put back to English for whatever runs
    // next.
    Translations::setLanguage("en");
}

TEST(Translations, AKeyNotInTheTableThrows)
{
    // Keys match exactly, with no fallback to the key itself: another letter case, an empty key
    // and a trailing blank all throw.
    for (const char* key : {"Select", "", "select "})
        EXPECT_THROW(Translations::translate(key), std::out_of_range) << key;
}

} // namespace
