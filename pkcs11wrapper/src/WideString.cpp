/*
 * Widens through unsigned char, so byte 0xE9 becomes 0x00E9 without sign extension.
 */
#include "WideString.h"

std::wstring string2wstring(const std::string& text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (char byte : text)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
    return wide;
}
