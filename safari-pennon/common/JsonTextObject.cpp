/*
 * Turns a JSON object whose values are all texts into a map and back. parse runs a Reader over the
 * input, whose methods move m_at forward and return false at the first thing that does not fit, so
 * nested objects, arrays, numbers, true, false and null are refused. serialize writes keys and
 * values through quoted. Both directions rely on readUtf8 but treat bad bytes differently: parse
 * refuses the message, serialize puts a replacement character in their place.
 */
#include "common/JsonTextObject.h"

#include <cstdint>
#include <cstdio>

namespace
{

// Reads one UTF-8 sequence at text[*i]: its code point, or -1 when the
// bytes are not UTF-8 (overlong forms, surrogates and values beyond
// U+10FFFF included). *i moves past what was read (one byte on error).
long readUtf8(const std::string& text, size_t* i)
{
    const unsigned char lead = static_cast<unsigned char>(text[*i]);
    size_t length = 0;
    long code = 0;
    // The lowest code point that needs the sequence's length; a smaller result is an overlong
    // form, as C0 80 is for 0.
    long least = 0;
    if (lead < 0x80)
    {
        ++*i;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0)
    {
        length = 2;
        code = lead & 0x1F;
        least = 0x80;
    }
    else if ((lead & 0xF0) == 0xE0)
    {
        length = 3;
        code = lead & 0x0F;
        least = 0x800;
    }
    else if ((lead & 0xF8) == 0xF0)
    {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    }
    else
    {
        ++*i;
        return -1;
    }
    // A sequence cut off by the end of the text stops here, so the loop below stays inside it.
    if (*i + length > text.size())
    {
        ++*i;
        return -1;
    }
    for (size_t k = 1; k < length; ++k)
    {
        const unsigned char next = static_cast<unsigned char>(text[*i + k]);
        if ((next & 0xC0) != 0x80)
        {
            // Moving by one byte only lets the byte that broke the sequence be read again as a
            // lead: in E2 41 the A survives.
            ++*i;
            return -1;
        }
        // Each continuation byte adds six bits: C3 A9 gives 3 << 6 | 0x29, which is 0xE9.
        code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    {
        ++*i;
        return -1;
    }
    *i += length;
    return code;
}

// The inverse of readUtf8, without its checks: the caller must pass a valid code point. escape
// does so by refusing lone surrogates and joining pairs first.
void appendUtf8(long code, std::string* out)
{
    if (code < 0x80)
    {
        *out += static_cast<char>(code);
    }
    else if (code < 0x800)
    {
        *out += static_cast<char>(0xC0 | (code >> 6));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else if (code < 0x10000)
    {
        *out += static_cast<char>(0xE0 | (code >> 12));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else
    {
        *out += static_cast<char>(0xF0 | (code >> 18));
        *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Keeps a reference to the input, so the text must outlive the Reader. A failed method may leave
// m_at and its output part-way, so a Reader is of no further use after false.
class Reader
{
public:
    explicit Reader(const std::string& json) : m_json(json) {}

    bool object(JsonTextObject::Texts* texts)
    {
        space();
        if (!take('{'))
            return false;
        space();
        if (take('}'))
            return end();
        for (;;)
        {
            std::string key;
            std::string value;
            // A key must follow a comma, so {"a":"b",} is refused.
            space();
            if (!string(&key))
                return false;
            space();
            if (!take(':'))
                return false;
            space();
            if (!string(&value))
                return false;
            // emplace leaves an existing key alone and reports it; a repeated name refuses the
            // whole object instead of choosing one of the values.
            if (!texts->emplace(std::move(key), std::move(value)).second)
                return false;
            space();
            if (take('}'))
                return end();
            if (!take(','))
                return false;
        }
    }

private:
    bool end()
    {
        space();
        // Anything but white space after the closing brace is refused.
        return m_at == m_json.size();
    }

    void space()
    {
        while (m_at < m_json.size() &&
               (m_json[m_at] == ' ' || m_json[m_at] == '\t' || m_json[m_at] == '\n' || m_json[m_at] == '\r'))
            ++m_at;
    }

    bool take(char c)
    {
        if (m_at < m_json.size() && m_json[m_at] == c)
        {
            ++m_at;
            return true;
        }
        return false;
    }

    bool hex4(long* value)
    {
        // Checked once for all four digits, so the loop reads without a test of its own.
        if (m_at + 4 > m_json.size())
            return false;
        *value = 0;
        for (int k = 0; k < 4; ++k)
        {
            const char c = m_json[m_at++];
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0)
                return false;
            *value = (*value << 4) | digit;
        }
        return true;
    }

    bool escape(std::string* out)
    {
        if (m_at >= m_json.size())
            return false;
        const char c = m_json[m_at++];
        switch (c)
        {
        case '"':
        case '\\':
        case '/':
            *out += c;
            return true;
        case 'b':
            *out += '\b';
            return true;
        case 'f':
            *out += '\f';
            return true;
        case 'n':
            *out += '\n';
            return true;
        case 'r':
            *out += '\r';
            return true;
        case 't':
            *out += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        long code = 0;
        // Refuses U+0000 and a low surrogate that no high one precedes.
        if (!hex4(&code) || code == 0 || (code >= 0xDC00 && code <= 0xDFFF))
            return false;
        if (code >= 0xD800 && code <= 0xDBFF)
        {
            long low = 0;
            if (!take('\\') || !take('u') || !hex4(&low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            // Each surrogate carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200,
            // which is 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(code, out);
        return true;
    }

    bool string(std::string* out)
    {
        if (!take('"'))
            return false;
        for (;;)
        {
            if (m_at >= m_json.size())
                return false;
            const unsigned char c = static_cast<unsigned char>(m_json[m_at]);
            if (c == '"')
            {
                ++m_at;
                return true;
            }
            if (c == '\\')
            {
                ++m_at;
                if (!escape(out))
                    return false;
                continue;
            }
            // JSON wants control characters escaped inside a text, so a raw newline is refused.
            if (c < 0x20)
                return false;
            const size_t start = m_at;
            if (readUtf8(m_json, &m_at) < 0)
                return false;
            // Copies the bytes as they stood, now that readUtf8 has accepted them.
            out->append(m_json, start, m_at - start);
        }
    }

    const std::string& m_json;
    size_t m_at = 0;
};

void quoted(const std::string& text, std::string* out)
{
    *out += '"';
    size_t i = 0;
    while (i < text.size())
    {
        const size_t start = i;
        // On an error i has moved by one byte, so the loop still ends and a stray byte costs no
        // valid text after it.
        const long code = readUtf8(text, &i);
        if (code < 0)
        {
            *out += "\xEF\xBF\xBD";
        }
        else if (code == '"' || code == '\\')
        {
            *out += '\\';
            *out += static_cast<char>(code);
        }
        else if (code < 0x20 || code == 0x7F)
        {
            // Six characters and the final zero fit, since code is at most 0x7F here.
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04lX", code);
            *out += escaped;
        }
        else
        {
            out->append(text, start, i - start);
        }
    }
    *out += '"';
}

} // namespace

bool JsonTextObject::parse(const std::string& json, Texts* texts)
{
    // A map of its own, so texts is left unchanged when the parse fails.
    Texts read;
    if (!Reader(json).object(&read))
        return false;
    texts->swap(read);
    return true;
}

std::string JsonTextObject::serialize(const Texts& texts)
{
    std::string out = "{";
    bool first = true;
    for (const auto& member : texts)
    {
        if (!first)
            out += ',';
        first = false;
        quoted(member.first, &out);
        out += ':';
        quoted(member.second, &out);
    }
    out += '}';
    return out;
}
