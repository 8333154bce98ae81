/*
 * Keeps a secret in one fixed buffer of kMaxLength + 1 wide characters, so growing text never
 * leaves an old copy behind in a smaller block. Every constructor calls allocate first and then
 * fills the buffer from its source, if it has one. Input beyond 1024 characters is cut off, and
 * the destructor wipes the whole buffer before freeing it.
 */
#include "Toolbox/CSecureString.h"

#include <string.h>

#include "Toolbox/CUtils.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/TextConversion.h"

namespace
{

const size_t kChars = CSecureString::kMaxLength + 1;

} // namespace

void CSecureString::allocate()
{
    m_pwszValue = new wchar_t[kChars]();
    m_nLength = 0;
}

void CSecureString::setFromUtf8(const unsigned char* bytes, size_t size)
{
    if (bytes == nullptr || size == 0)
        return;
    const char* text = reinterpret_cast<const char*>(bytes);
    // This call only measures; the second one converts into a buffer of that size.
    int needed = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0);
    if (needed <= 0)
        return;
    wchar_t* wide = new wchar_t[needed];
    int count = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(size), wide, needed);
    if (count > kMaxLength)
        count = kMaxLength;
    if (count > 0)
    {
        memcpy(m_pwszValue, wide, static_cast<size_t>(count) * sizeof(wchar_t));
        // The length stops at the first zero: the bytes 31 32 00 33 give 2, not 4.
        m_nLength = static_cast<int>(wcsnlen(m_pwszValue, static_cast<size_t>(count)));
    }
    // The temporary holds the secret as well, so it is wiped over its full size before release.
    CUtils::SecureZeroMemory(wide, static_cast<unsigned long>(needed) * sizeof(wchar_t));
    delete[] wide;
}

CSecureString::CSecureString()
{
    allocate();
}

CSecureString::CSecureString(const PinHolder& pin)
{
    allocate();
    if (pin.GetLength() == 0)
        return;
    CharArray clear;
    pin.GetPin(clear);
    setFromUtf8(clear.data(), clear.size());
}

CSecureString::CSecureString(CharArray& utf8)
{
    allocate();
    setFromUtf8(utf8.data(), utf8.size());
}

CSecureString::CSecureString(wchar_t* text)
{
    allocate();
    if (text == nullptr)
        return;
    size_t n = wcsnlen(text, kMaxLength);
    memcpy(m_pwszValue, text, n * sizeof(wchar_t));
    m_nLength = static_cast<int>(n);
}

CSecureString::CSecureString(const CSecureString& other)
{
    allocate();
    memcpy(m_pwszValue, other.m_pwszValue, kChars * sizeof(wchar_t));
    m_nLength = other.m_nLength;
}

CSecureString& CSecureString::operator=(const CSecureString& other)
{
    if (this != &other)
    {
        // Copying the full buffer, not just the text, also overwrites the rest of a longer old
        // value.
        memcpy(m_pwszValue, other.m_pwszValue, kChars * sizeof(wchar_t));
        m_nLength = other.m_nLength;
    }
    return *this;
}

CSecureString::~CSecureString()
{
    m_nLength = 0;
    CUtils::SecureZeroMemory(m_pwszValue, kChars * sizeof(wchar_t));
    delete[] m_pwszValue;
}

CSecureString& CSecureString::operator+=(wchar_t ch)
{
    // At 1024 characters further ones are dropped silently, which keeps the last element zero.
    if (m_nLength < kMaxLength)
        m_pwszValue[m_nLength++] = ch;
    return *this;
}
