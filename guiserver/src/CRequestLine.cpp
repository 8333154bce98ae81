/*
 * Reads the next text parameter as UTF-8 and wipes the byte buffer once the string is built.
 */
#include "CRequestLine.h"

#include <openssl/crypto.h>

#include <vector>

wxString CRequestLine::GetStringParam()
{
    std::vector<unsigned char> value;
    if (!m_request.nextText(value))
        return wxString();
    wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(value.data()), value.size());
    OPENSSL_cleanse(value.data(), value.size());
    return text;
}
