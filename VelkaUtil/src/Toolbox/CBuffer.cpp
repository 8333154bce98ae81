/*
 * Implements an owned byte array whose contents are wiped before the memory is freed. Replacement
 * storage is built first and then handed to adopt, which releases the old block and takes over the
 * new one. An empty buffer has a null pointer and length 0. Length and pointer change together, so
 * the bounds checks in the index operators can rely on m_length alone.
 */
#include "Toolbox/CBuffer.h"

#include <cstring>

#include "Toolbox/CUtils.h"

namespace
{

const int kDefaultLength = 260;

unsigned char* allocateZeroed(int length)
{
    // The trailing parentheses zero the array; zero or negative lengths give null.
    return length > 0 ? new unsigned char[length]() : nullptr;
}

// Spaces are removed before parsing, so 00 A4 and 00A4 reach the parser as the same text.
std::vector<unsigned char> parseHex(const CString& text)
{
    CString compact(text);
    compact.Remove(' ');
    return CUtils::StringToHex(compact);
}

} // namespace

// Not empty: the 260 zero bytes count as content, and an append lands after them. Use CBuffer(0)
// to start with nothing.
CBuffer::CBuffer() : m_bytes(allocateZeroed(kDefaultLength)), m_length(kDefaultLength), m_scratch(0) {}

CBuffer::CBuffer(int length) : m_bytes(nullptr), m_length(0), m_scratch(0)
{
    if (length > 0)
        adopt(allocateZeroed(length), length);
}

CBuffer::CBuffer(const unsigned char* bytes, int length) : m_bytes(nullptr), m_length(0), m_scratch(0)
{
    if (bytes != nullptr && length > 0)
    {
        unsigned char* copy = new unsigned char[length];
        memcpy(copy, bytes, length);
        adopt(copy, length);
    }
}

CBuffer::CBuffer(const CString& hexText) : m_bytes(nullptr), m_length(0), m_scratch(0)
{
    std::vector<unsigned char> bytes = parseHex(hexText);
    if (!bytes.empty())
    {
        unsigned char* copy = new unsigned char[bytes.size()];
        memcpy(copy, bytes.data(), bytes.size());
        adopt(copy, static_cast<int>(bytes.size()));
        // The temporary vector held the same bytes, so it is wiped like the buffer's own storage.
        CUtils::SecureZeroMemory(bytes.data(), bytes.size());
    }
}

CBuffer::CBuffer(const CBuffer& other) : m_bytes(nullptr), m_length(0), m_scratch(0)
{
    const int length = other.GetLength();
    if (length > 0 && other.GetLPBYTE() != nullptr)
    {
        unsigned char* copy = new unsigned char[length];
        memcpy(copy, other.GetLPBYTE(), length);
        adopt(copy, length);
    }
}

CBuffer::~CBuffer()
{
    release();
}

void CBuffer::release()
{
    if (m_bytes != nullptr)
    {
        CUtils::SecureZeroMemory(m_bytes, static_cast<unsigned long>(m_length));
        delete[] m_bytes;
    }
    m_bytes = nullptr;
    m_length = 0;
}

// Takes ownership of an array made with new[]. The old storage is gone after the first line, so
// the new bytes must not point into it and anything wanted from it must be copied beforehand.
void CBuffer::adopt(unsigned char* bytes, int length)
{
    release();
    m_bytes = bytes;
    m_length = bytes != nullptr ? length : 0;
}

void CBuffer::SetBuffer(const CString& text, bool isHex)
{
    Empty();
    if (isHex)
    {
        std::vector<unsigned char> bytes = parseHex(text);
        if (!bytes.empty())
        {
            SetBuffer(bytes.data(), static_cast<int>(bytes.size()));
            CUtils::SecureZeroMemory(bytes.data(), bytes.size());
        }
    }
    else
    {
        const char* chars = text;
        // The length comes from the string, so the terminating zero is not stored.
        SetBuffer(reinterpret_cast<unsigned char*>(const_cast<char*>(chars)), text.GetLength());
    }
}

void CBuffer::SetBuffer(unsigned char* bytes, int length)
{
    // Equal lengths reuse the storage, and memmove allows an overlapping source. Null bytes with
    // the current length change nothing, whereas null with another length empties the buffer.
    if (length == m_length)
    {
        if (bytes != nullptr && length > 0)
            memmove(m_bytes, bytes, length);
        return;
    }
    // The source may lie inside our own storage: copy before releasing it.
    unsigned char* copy = nullptr;
    if (bytes != nullptr && length > 0)
    {
        copy = new unsigned char[length];
        memcpy(copy, bytes, length);
    }
    adopt(copy, length);
}

void CBuffer::SetBuffer(std::vector<unsigned char> bytes)
{
    Empty();
    if (!bytes.empty())
        SetBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

void CBuffer::SetBuffer(const CBuffer& other)
{
    SetBuffer(other.GetLPBYTE(), other.GetLength());
}

void CBuffer::SetLength(int length)
{
    if (length == m_length)
        return;
    if (length < 1)
    {
        Empty();
        return;
    }
    // Growing from 3 to 5 bytes keeps the three and adds two zeros; shrinking keeps the leading
    // bytes.
    unsigned char* grown = allocateZeroed(length);
    const int kept = m_length < length ? m_length : length;
    if (kept > 0)
        memcpy(grown, m_bytes, kept);
    adopt(grown, length);
}

void CBuffer::SetBuffer(int count, unsigned char value)
{
    Empty();
    if (count > 0)
    {
        unsigned char* bytes = new unsigned char[count];
        memset(bytes, value, count);
        adopt(bytes, count);
    }
}

void CBuffer::Empty()
{
    release();
}

int CBuffer::GetLength() const
{
    return m_length;
}

unsigned char* CBuffer::GetLPBYTE() const
{
    return m_bytes;
}

std::vector<unsigned char> CBuffer::GetVector() const
{
    if (m_bytes == nullptr)
        return std::vector<unsigned char>();
    return std::vector<unsigned char>(m_bytes, m_bytes + m_length);
}

CString CBuffer::GetString(short spaced) const
{
    if (m_bytes == nullptr || m_length <= 0)
        return CString();
    // Only the value 1 asks for spacing; other nonzero values do not.
    return CUtils::HexToString(m_bytes, static_cast<unsigned int>(m_length), spaced == 1);
}

// Returns 1 for equal and 0 for different, unlike memcmp. Two empty buffers are equal.
int CBuffer::Compare(CBuffer& other)
{
    const CBuffer& that = other;
    const int length = that.GetLength();
    if (length != GetLength())
        return 0;
    for (int i = 0; i < length; ++i)
    {
        if (that[i] != static_cast<const CBuffer&>(*this)[i])
            return 0;
    }
    return 1;
}

void CBuffer::removeExtraBytes()
{
    int zeros = 0;
    while (zeros < m_length && m_bytes[zeros] == 0)
        ++zeros;
    // A buffer of zeros only is left whole, not emptied. Otherwise 00 00 12 34 becomes 12 34.
    if (zeros == 0 || zeros == m_length)
        return;
    // The source lies inside this buffer; since the length differs, SetBuffer copies it before the
    // release.
    SetBuffer(m_bytes + zeros, m_length - zeros);
}

CBuffer& CBuffer::operator=(const CBuffer& other)
{
    if (this == &other)
        return *this;
    const int length = other.GetLength();
    if (length <= 0)
    {
        Empty();
        return *this;
    }
    // Storage is replaced only when the size changes; the loop then fills each byte.
    if (length != m_length)
        adopt(new unsigned char[length], length);
    for (int i = 0; i < length; ++i)
        m_bytes[i] = other[i];
    return *this;
}

CBuffer& CBuffer::operator=(unsigned char value)
{
    SetBuffer(1, value);
    return *this;
}

CBuffer& CBuffer::operator+=(const CBuffer& other)
{
    const int added = other.GetLength();
    const int total = m_length + (added > 0 ? added : 0);
    if (total <= 0)
        return *this;
    unsigned char* joined = new unsigned char[total];
    if (m_length > 0)
        memcpy(joined, m_bytes, m_length);
    for (int i = 0; i < added; ++i)
        joined[m_length + i] = other[i];
    // The old block is released only after both parts are copied, so appending a buffer to itself
    // works.
    adopt(joined, total);
    return *this;
}

CBuffer& CBuffer::operator+=(unsigned char value)
{
    unsigned char* joined = new unsigned char[m_length + 1];
    if (m_length > 0)
        memcpy(joined, m_bytes, m_length);
    joined[m_length] = value;
    // The new length is computed before the call, ahead of release setting m_length to 0.
    adopt(joined, m_length + 1);
    return *this;
}

unsigned char CBuffer::operator[](int index) const
{
    // Out of range reads as 0xFF, which looks the same as a stored FF; check the length where that
    // matters.
    if (index < 0 || index >= m_length)
        return 0xFF;
    return m_bytes[index];
}

unsigned char& CBuffer::operator[](int index)
{
    if (index >= 0 && index < m_length)
        return m_bytes[index];
    // A bad index on a non-empty buffer refers to byte 0, so writing through it changes the first
    // byte.
    if (m_length > 0)
        return m_bytes[0];
    // No byte 0 to stand in: hand out a harmless scratch byte.
    m_scratch = 0;
    return m_scratch;
}

CBuffer operator+(const CBuffer& left, const CBuffer& right)
{
    // Starts from length 0, because the default constructor would put 260 zeros in front.
    CBuffer joined(0);
    joined += left;
    joined += right;
    return joined;
}
