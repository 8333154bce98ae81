/*
 * Splits a request line once, at construction, then hands out its parameters through the cursor
 * m_next. A read that finds a piece consumes it even when its kind is wrong, so the server must
 * ask in the order the client wrote.
 */
#include "Toolbox/CGuiRequest.h"

#include <errno.h>
#include <openssl/crypto.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "Toolbox/CUtils.h"

namespace
{

void wipe(std::vector<unsigned char>& bytes)
{
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

} // namespace

CGuiRequest::CGuiRequest(const char* line) : m_next(0)
{
    const char* p = line != nullptr ? line : "";
    while (*p != 0)
    {
        while (*p == ' ')
            ++p;
        // Only spaces separate: a newline left on "CMD p1 \n" would become a piece of its own.
        const char* end = strchr(p, ' ');
        if (end == nullptr)
            end = p + strlen(p);
        if (end != p)
            m_pieces.emplace_back(p, static_cast<size_t>(end - p));
        p = end;
    }
    if (!m_pieces.empty())
    {
        m_command = m_pieces.front();
        m_next = 1;
    }
}

CGuiRequest::~CGuiRequest()
{
    for (std::string& piece : m_pieces)
        OPENSSL_cleanse(&piece[0], piece.size());
}

bool CGuiRequest::nextValue(char kind, std::vector<unsigned char>& value)
{
    wipe(value);
    if (m_next >= m_pieces.size())
        return false;
    CharArray decoded = CUtils::fromBase64(m_pieces[m_next++].c_str());
    // Two bytes are the prefix alone, so an encoded empty text also gives false.
    if (decoded.size() < 3 || decoded[0] != kind || decoded[1] != ':')
        return false;
    value.assign(decoded.begin() + 2, decoded.end());
    return true;
}

bool CGuiRequest::nextText(std::vector<unsigned char>& utf8)
{
    return nextValue('S', utf8);
}

long CGuiRequest::nextInteger()
{
    std::vector<unsigned char> value;
    if (!nextValue('I', value))
        return -1;
    std::string digits(value.begin(), value.end());
    char* end = nullptr;
    errno = 0;
    long number = strtol(digits.c_str(), &end, 10);
    // A 64-bit long takes larger numbers without ERANGE, hence the separate range test.
    if (end == digits.c_str() || errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
        return -1;
    return number;
}
