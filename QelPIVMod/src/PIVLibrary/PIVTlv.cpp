/*
 * Builds and searches BER-TLV byte strings for the PIV commands. Elements grow by appending to the
 * caller's vector, while findValue returns a pointer into the caller's data.
 */
#include "PIVLibrary/PIVTlv.h"

#include <cstdio>

#include "CardModule/BerTlv.h"
#include "Toolbox/CUtils.h"

namespace PIVTlv
{

// 0x7F is written as 7F, 200 as 81 C8 and 1000 as 82 03 E8.
void appendLength(Bytes& out, size_t n)
{
    if (n < 0x80)
    {
        out.push_back(static_cast<unsigned char>(n));
    }
    else if (n < 0x100)
    {
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(n));
    }
    else
    {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(n & 0xFF));
    }
}

void appendElement(Bytes& out, unsigned int tag, const unsigned char* value, size_t length)
{
    // A tag above FF goes out high byte first, so 0x7F49 becomes 7F 49. A null value is fine when
    // length is 0.
    if (tag > 0xFF)
        out.push_back(static_cast<unsigned char>(tag >> 8));
    out.push_back(static_cast<unsigned char>(tag & 0xFF));
    appendLength(out, length);
    if (length != 0)
        out.insert(out.end(), value, value + length);
}

Bytes element(unsigned int tag, const unsigned char* value, size_t length)
{
    Bytes out;
    appendElement(out, tag, value, length);
    return out;
}

CString hexText(const unsigned char* bytes, size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    // The extra byte ends the text for CString. The scratch copy is wiped below because the text
    // may be a key.
    std::vector<char> text(length * 2 + 1, '\0');
    for (size_t i = 0; i < length; ++i)
    {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    CString out(text.data());
    CUtils::SecureZeroMemory(text.data(), static_cast<unsigned long>(text.size()));
    return out;
}

CString hexText(const Bytes& bytes)
{
    return hexText(bytes.data(), bytes.size());
}

void wipe(CString& text)
{
    if (text.GetLength() > 0)
        CUtils::SecureZeroMemory(text.GetBuffer(), static_cast<unsigned long>(text.GetLength()));
    text = CString("");
}

void wipe(Bytes& bytes)
{
    // Overwriting must come first: clear() only sets the size to 0 and leaves the bytes in memory.
    if (!bytes.empty())
        CUtils::SecureZeroMemory(bytes.data(), static_cast<unsigned long>(bytes.size()));
    bytes.clear();
}

bool findValue(unsigned int outer, unsigned int inner, const unsigned char* data, uint32_t length,
               const unsigned char*& value, uint32_t& valueLength)
{
    value = nullptr;
    valueLength = 0;
    if (data == nullptr || length == 0)
        return false;
    uint32_t tagBytes = 0;
    uint32_t lengthBytes = 0;
    const uint32_t at = tlvFindBERTag(outer, inner, data, length, tagBytes, valueLength, lengthBytes);
    if (at == TLV_NOT_FOUND)
    {
        valueLength = 0;
        return false;
    }
    // For 7C 04 82 02 AA BB with inner tag 82, at is 2 and the two headers take one byte each, so
    // value points at AA, with length 2.
    value = data + at + tagBytes + lengthBytes;
    return true;
}

} // namespace PIVTlv
