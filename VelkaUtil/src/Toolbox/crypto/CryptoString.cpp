/*
 * Keeps text in one heap buffer that append allocates and enlarges; copying, assignment and
 * concatenation all end up there. A string that never had content has a null m_data, so code
 * touching the buffer checks the pointer or the length first. Unqualified strlen means the class's
 * own static function, which takes null as length 0.
 */
#include "Toolbox/crypto/CryptoString.h"

#include <cstring>

namespace Algos
{

namespace
{

// Trailing zero characters of an appended piece are not content.
long trimZeros(const char* s, long n)
{
    // Only zeros at the end are dropped: four characters 'a', 0, 'b', 0 become three, so content
    // may hold a zero in the middle.
    while (n > 0 && s[n - 1] == 0)
        --n;
    return n;
}

} // namespace

CryptoString::CryptoString() : m_data(nullptr), m_length(0), m_capacity(0) {}

CryptoString::CryptoString(char c, long n) : CryptoString()
{
    if (c == 0 || n <= 0)
        return;
    // Rounds to a multiple of 64 that exceeds n: 62 characters give 64, 63 give 128.
    m_capacity = ((n + 1) / 64) * 64 + 64;
    m_data = new char[m_capacity];
    std::memset(m_data, c, static_cast<size_t>(n));
    m_data[n] = 0;
    m_length = n;
}

CryptoString::CryptoString(const char* s) : CryptoString()
{
    append(s, strlen(s));
}

CryptoString::CryptoString(const char* s, long n) : CryptoString()
{
    append(s, n);
}

CryptoString::CryptoString(const CryptoString& other) : CryptoString()
{
    append(other.m_data, other.m_length);
}

CryptoString::~CryptoString()
{
    delete[] m_data;
}

CryptoString* CryptoString::clone() const
{
    return new CryptoString(*this);
}

// s must not point into this string, because Empty overwrites the first character before append
// reads it.
bool CryptoString::define(const char* s, long n)
{
    Empty();
    return append(s, n);
}

bool CryptoString::append(const char* s, long n)
{
    if (s == nullptr || n <= 0)
        return true;
    n = trimZeros(s, n);
    if (n == 0)
        return true;
    // Equality also forces growth, since the closing zero needs a byte. Going from 60 to 64
    // characters at capacity 64 gives (65 / 64) * 64 + 64 = 128.
    if (m_length + n >= m_capacity)
    {
        long capacity = ((m_length + n + 1) / 64) * 64 + 64;
        char* data = new char[capacity];
        if (m_length > 0)
            std::memcpy(data, m_data, static_cast<size_t>(m_length));
        delete[] m_data;
        m_data = data;
        m_capacity = capacity;
    }
    // memmove: the piece may be part of this very string.
    std::memmove(m_data + m_length, s, static_cast<size_t>(n));
    m_length += n;
    m_data[m_length] = 0;
    return true;
}

// Assigning the zero character yields an empty string, as append trims it.
CryptoString& CryptoString::operator=(char c)
{
    Empty();
    append(&c, 1);
    return *this;
}

CryptoString& CryptoString::operator=(const char* s)
{
    // Text inside this buffer is copied out first, since Empty would overwrite its start.
    // Assigning getString() + 2 of "SHA256" to the string itself gives "A256".
    if (s != nullptr && m_data != nullptr && s >= m_data && s < m_data + m_capacity)
    {
        CryptoString copy(s);
        return *this = copy;
    }
    Empty();
    append(s, strlen(s));
    return *this;
}

CryptoString& CryptoString::operator=(const CryptoString& other)
{
    // Without this check Empty would discard the content before it could be copied.
    if (this == &other)
        return *this;
    Empty();
    append(other.m_data, other.m_length);
    return *this;
}

CryptoString& CryptoString::operator+=(char c)
{
    append(&c, 1);
    return *this;
}

CryptoString& CryptoString::operator+=(const char* s)
{
    append(s, strlen(s));
    return *this;
}

CryptoString& CryptoString::operator+=(const CryptoString& other)
{
    // append may replace the buffer it is reading from, so adding a string to itself goes through
    // a copy.
    if (this == &other)
    {
        CryptoString copy(other);
        append(copy.m_data, copy.m_length);
    }
    else
    {
        append(other.m_data, other.m_length);
    }
    return *this;
}

CryptoString& CryptoString::operator<<(char c)
{
    return *this += c;
}
CryptoString& CryptoString::operator<<(unsigned char c)
{
    return *this += static_cast<char>(c);
}
CryptoString& CryptoString::operator<<(const char* s)
{
    return *this += s;
}
CryptoString& CryptoString::operator<<(const CryptoString& other)
{
    return *this += other;
}

CryptoString CryptoString::operator+(char c) const
{
    CryptoString result(*this);
    result += c;
    return result;
}

CryptoString CryptoString::operator+(const char* s) const
{
    CryptoString result(*this);
    result += s;
    return result;
}

CryptoString CryptoString::operator+(const CryptoString& other) const
{
    CryptoString result(*this);
    result += other;
    return result;
}

bool CryptoString::operator==(const char* s) const
{
    long n = strlen(s);
    // Null counts as length 0 and equals an empty string. Returning here also keeps a null m_data
    // away from memcmp.
    if (n == 0)
        return m_length == 0;
    return n == m_length && std::memcmp(m_data, s, static_cast<size_t>(n)) == 0;
}

bool CryptoString::operator==(const CryptoString& other) const
{
    return m_length == other.m_length &&
           (m_length == 0 || std::memcmp(m_data, other.m_data, static_cast<size_t>(m_length)) == 0);
}

int CryptoString::compare(const CryptoString& other) const
{
    long n = m_length < other.m_length ? m_length : other.m_length;
    for (long i = 0; i < n; ++i)
    {
        // Compared as signed values whatever the platform's plain char is, so bytes from 0x80 up
        // sort before ASCII: 0x80 is -128 and precedes 'A'. If one string is the start of the
        // other, the shorter sorts first.
        signed char a = static_cast<signed char>(m_data[i]);
        signed char b = static_cast<signed char>(other.m_data[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (m_length == other.m_length)
        return 0;
    return m_length < other.m_length ? -1 : 1;
}

bool CryptoString::operator<(const CryptoString& other) const
{
    return compare(other) < 0;
}
bool CryptoString::operator>(const CryptoString& other) const
{
    return compare(other) > 0;
}

// Keeps the buffer and its capacity for reuse.
void CryptoString::Empty()
{
    m_length = 0;
    if (m_data != nullptr)
        m_data[0] = 0;
}

// Changes ASCII letters only and does not consult the locale.
CryptoString& CryptoString::MakeUpper()
{
    for (long i = 0; i < m_length; ++i)
        if (m_data[i] >= 'a' && m_data[i] <= 'z')
            m_data[i] = static_cast<char>(m_data[i] - 'a' + 'A');
    return *this;
}

CryptoString& CryptoString::MakeLower()
{
    for (long i = 0; i < m_length; ++i)
        if (m_data[i] >= 'A' && m_data[i] <= 'Z')
            m_data[i] = static_cast<char>(m_data[i] - 'A' + 'a');
    return *this;
}

char CryptoString::GetAt(long i) const
{
    return (i >= 0 && i < m_length) ? m_data[i] : 0;
}

// Overwrites existing characters only; storing a zero does not shorten the string.
bool CryptoString::SetAt(long i, char c)
{
    if (i < 0 || i >= m_length)
        return false;
    m_data[i] = c;
    return true;
}

bool CryptoString::startsWith(const char* s) const
{
    if (s == nullptr)
        return false;
    long n = strlen(s);
    if (n == 0)
        return true;
    if (n > m_length)
        return false;
    return std::memcmp(m_data, s, static_cast<size_t>(n)) == 0;
}

void CryptoString::RTrim()
{
    while (m_length > 0 && m_data[m_length - 1] == ' ')
        --m_length;
    if (m_data != nullptr)
        m_data[m_length] = 0;
}

CryptoString CryptoString::Mid(long start, long count) const
{
    if (start < 0 || start >= m_length)
        return CryptoString();
    // A count of 0 or less means up to the end. On "SHA256", Mid(2, 0) is "A256" and Mid(4, 9) is
    // "56".
    if (count <= 0 || start + count > m_length)
        count = m_length - start;
    return CryptoString(m_data + start, count);
}

CryptoString CryptoString::Left(long n) const
{
    // Zero or a negative n returns the whole string here, while Right returns an empty one.
    if (n <= 0 || n > m_length)
        return *this;
    return CryptoString(m_data, n);
}

CryptoString CryptoString::Right(long n) const
{
    if (n <= 0)
        return CryptoString();
    if (n > m_length)
        return *this;
    return CryptoString(m_data + m_length - n, n);
}

CryptoString CryptoString::MiddleCryptoString(const char* s, long start, long count)
{
    long n = strlen(s);
    // Unlike in Mid, a count of 0 or less gives an empty result.
    if (start < 0 || start >= n || count <= 0)
        return CryptoString();
    if (start + count > n)
        count = n - start;
    return CryptoString(s + start, count);
}

CryptoString CryptoString::CryptoStringLeft(const char* s, long n)
{
    long len = strlen(s);
    // Text shorter than n is returned whole. Zero or a negative n reaches the last line, where
    // append adds nothing and the result is empty.
    if (len < n)
        return CryptoString(s);
    return CryptoString(s, n);
}

CryptoString CryptoString::CryptoStringRight(const char* s, long n)
{
    long len = strlen(s);
    if (len < n)
        return CryptoString(s);
    if (n <= 0)
        return CryptoString();
    return CryptoString(s + len - n, n);
}

long CryptoString::strlen(const char* s)
{
    return s ? static_cast<long>(std::strlen(s)) : 0;
}

// Returns true for equality, the reverse of reading the library's result as a condition. Null
// compares as an empty text.
bool CryptoString::strcmp(const char* a, const char* b)
{
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

bool CryptoString::strncmp(const char* a, const char* b, long n)
{
    if (n <= 0)
        return true;
    return std::strncmp(a ? a : "", b ? b : "", static_cast<size_t>(n)) == 0;
}

void CryptoString::memcpy(char* dst, const char* src, long n)
{
    if (n > 0)
        std::memcpy(dst, src, static_cast<size_t>(n));
}

} // namespace Algos
