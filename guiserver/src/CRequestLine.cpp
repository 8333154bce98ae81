#include "CRequestLine.h"

#include <errno.h>
#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>

#include "GuiBase64.h"

namespace
{

void wipe(std::vector<unsigned char>& bytes)
{
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

} // namespace

CRequestLine::CRequestLine(const char* text) : m_next(0)
{
    const char* p = text != nullptr ? text : "";
    while (*p != 0)
    {
        while (*p == ' ')
            ++p;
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

CRequestLine::~CRequestLine()
{
    for (std::string& piece : m_pieces)
        OPENSSL_cleanse(&piece[0], piece.size());
}

bool CRequestLine::nextValue(char kind, std::vector<unsigned char>& value)
{
    value.clear();
    if (m_next >= m_pieces.size())
        return false;
    value = fromBase64(m_pieces[m_next++].c_str());
    if (value.size() < 3 || value[0] != kind || value[1] != ':')
    {
        wipe(value);
        return false;
    }
    value.erase(value.begin(), value.begin() + 2);
    return true;
}

wxString CRequestLine::GetStringParam()
{
    std::vector<unsigned char> value;
    if (!nextValue('S', value))
        return wxString();
    wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(value.data()), value.size());
    wipe(value);
    return text;
}

long CRequestLine::GetIntegerParam()
{
    std::vector<unsigned char> value;
    if (!nextValue('I', value))
        return -1;
    std::string digits(value.begin(), value.end());
    char* end = nullptr;
    errno = 0;
    long number = strtol(digits.c_str(), &end, 10);
    if (end == digits.c_str() || errno == ERANGE)
        return -1;
    return number;
}
