/*
 * Measures and cleans the texts that panels show, working directly on UTF-8 bytes or wide
 * characters. The functions keep no state between calls.
 */
#include "npapi/PanelText.h"

#include <glib.h>

namespace paneltext
{

size_t utf16Length(const std::string& utf8)
{
    size_t units = 0;
    for (unsigned char c : utf8)
    {
        // Bytes of the form 10xxxxxx continue a character and add nothing: C3 A9 counts 1, while
        // F0 9F 98 80 counts 2 through both tests.
        if ((c & 0xC0) != 0x80)
            ++units;
        // A four-byte sequence is a supplementary character: two units.
        if (c >= 0xF0)
            ++units;
    }
    return units;
}

size_t utf16Length(const std::wstring& text)
{
    size_t units = 0;
    // Where wchar_t has 16 bits, each half of a surrogate pair counts one, so the sum is the same.
    for (wchar_t c : text)
        units += static_cast<unsigned long>(c) > 0xFFFF ? 2 : 1;
    return units;
}

std::wstring digitsOnly(const std::wstring& text)
{
    std::wstring digits;
    for (wchar_t c : text)
    {
        if (g_unichar_isdigit(static_cast<gunichar>(c)))
            digits.push_back(c);
    }
    return digits;
}

std::string oneLine(const std::string& utf8)
{
    std::string line;
    line.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i)
    {
        // Unsigned, because a negative char would pass the test for values below 0x20.
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // C1 controls (U+0080..U+009F) are C2 80..C2 9F; U+2028/U+2029 are
        // E2 80 A8/A9.
        if (c < 0x20 || c == 0x7F)
        {
            line.push_back(' ');
        }
        else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F &&
                 static_cast<unsigned char>(utf8[i + 1]) >= 0x80)
        {
            line.push_back(' ');
            // Skips the second byte, so C2 85 gives one space; a CR LF pair gives two.
            ++i;
        }
        else if (c == 0xE2 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ||
                  static_cast<unsigned char>(utf8[i + 2]) == 0xA9))
        {
            line.push_back(' ');
            i += 2;
        }
        else
        {
            line.push_back(static_cast<char>(c));
        }
    }
    return line;
}

std::string withPinName(std::string text, const std::string& name)
{
    static const std::string placeholder = "@PIN@";
    // The search resumes behind the inserted name, so a name that itself contains the placeholder
    // is not expanded again. In "Enter @PIN@" with "PIN1" the match is at 6 and the search goes on
    // from 10.
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + name.size()))
        text.replace(at, placeholder.size(), name);
    return text;
}

} // namespace paneltext
