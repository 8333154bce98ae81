/*
 * Converts between bytes and hex text. The parser keeps one pending high digit while it walks the
 * text, and the other functions are thin wrappers that add no rules of their own except that
 * bytes() throws.
 */
#include "CHex.h"

#include <stdexcept>

namespace pcsctest
{

std::string CHex::toString(const std::uint8_t* data, std::size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i)
    {
        if (i)
            text += ' ';
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0F];
    }
    return text;
}

std::string CHex::toString(const Bytes& data)
{
    return toString(data.data(), data.size());
}

// Separators are accepted only while no digit is pending, so "3B 8C" parses and "3 B" does not.
// Empty text gives no bytes and true. On failure the bytes decoded so far remain in the output.
bool CHex::parse(const std::string& text, Bytes& out)
{
    out.clear();
    int high = -1;
    for (char c : text)
    {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if ((c == ' ' || c == ':' || c == '-' || c == '\t') && high < 0)
            continue;
        else
            return false;
        if (high < 0)
        {
            high = v;
        }
        else
        {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return high < 0;
}

Bytes CHex::bytes(const std::string& text)
{
    Bytes out;
    if (!parse(text, out))
        throw std::invalid_argument("bad hex: " + text);
    return out;
}

} // namespace pcsctest
