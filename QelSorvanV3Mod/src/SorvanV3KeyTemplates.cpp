#include "SorvanV3KeyTemplates.h"

#include <algorithm>

#include "Toolbox/CUtils.h"

namespace SorvanV3KeyTemplates
{

SecretBytes::~SecretBytes()
{
    CUtils::SecureZeroMemory(bytes.data(), static_cast<unsigned long>(bytes.size()));
}

void appendTlv(Bytes& out, std::initializer_list<unsigned char> tag, const Bytes& value)
{
    for (unsigned char byte : tag)
        out.push_back(byte);
    const size_t length = value.size();
    if (length >= 0x100)
    {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(length >> 8));
    }
    else if (length >= 0x80)
    {
        out.push_back(0x81);
    }
    out.push_back(static_cast<unsigned char>(length));
    out.insert(out.end(), value.begin(), value.end());
}

void appendPadded(Bytes& out, std::initializer_list<unsigned char> tag, const CBuffer& value, size_t size)
{
    SecretBytes padded;
    const size_t length = static_cast<size_t>(std::max(value.GetLength(), 0));
    if (length < size)
        padded.bytes.assign(size - length, 0x00);
    const unsigned char* data = const_cast<CBuffer&>(value).GetLPBYTE();
    if (length > 0)
        padded.bytes.insert(padded.bytes.end(), data, data + length);
    appendTlv(out, tag, padded.bytes);
}

CString hex(const Bytes& bytes)
{
    return CUtils::HexToString(bytes.data(), static_cast<unsigned int>(bytes.size()), false);
}

void wipe(CString& text)
{
    if (text.GetLength() > 0)
        CUtils::SecureZeroMemory(text.GetBuffer(), static_cast<unsigned long>(text.GetLength()));
}

void wipe(CBuffer& buffer)
{
    if (buffer.GetLength() > 0)
        CUtils::SecureZeroMemory(buffer.GetLPBYTE(), static_cast<unsigned long>(buffer.GetLength()));
}

} // namespace SorvanV3KeyTemplates
