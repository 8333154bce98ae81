/*
 * Implements an owning string whose buffer is replaced rather than shared. Constructors and
 * assignments go through assign or assignWide, which allocate a zeroed buffer, fill it, and only
 * then free the old one. m_text is the text up to its first NUL, while m_size is the room in the
 * buffer and can be larger after GetBuffer or an in-place edit such as Remove. Positions and
 * lengths count bytes, not characters. LoadString fetches its text from a shared library at run
 * time.
 */
#include "Toolbox/CString.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <strings.h>
#include <vector>

#include "Toolbox/TextConversion.h"

namespace
{

// Adds one byte beyond the length and zeroes it all, so the text is terminated wherever the
// copying stops.
char* allocateText(size_t length)
{
    char* text = new char[length + 1];
    memset(text, 0, length + 1);
    return text;
}

// Bytes the UTF-8 form of a wide text takes; surrogates and negative values count 0.
size_t utf8Length(const wchar_t* text, size_t count)
{
    // For U+00E9 followed by U+20AC the total is 2 + 3 = 5 bytes.
    size_t total = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const long value = static_cast<long>(text[i]);
        if (value < 0 || (value >= 0xD800 && value <= 0xDFFF))
            continue;
        if (value < 0x80)
            total += 1;
        else if (value < 0x800)
            total += 2;
        else if (value <= 0xFFFF)
            total += 3;
        else if (value <= 0x1FFFFF)
            total += 4;
        else if (value < 0x4000000)
            total += 5;
        else
            total += 6;
    }
    return total;
}

typedef const char* (*LoadStringFromId)(int);

// The image holding this code, so that a null library handle means "this image".
void* ownImage()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&ownImage), &info) != 0 && info.dli_fname != nullptr)
    {
        // RTLD_NOLOAD yields a handle only if the image is already loaded. It still adds a
        // reference, which LoadString gives back with dlclose.
        void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        if (handle != nullptr)
            return handle;
    }
    // Linked into the program itself.
    return dlopen(nullptr, RTLD_LAZY);
}

} // namespace

CString::CString() : m_text(allocateText(0)), m_size(0) {}

CString::CString(const char* text) : m_text(nullptr), m_size(0)
{
    assign(text, text != nullptr ? strlen(text) : 0);
}

CString::CString(const char* text, int count) : m_text(nullptr), m_size(0)
{
    assign(text, text != nullptr && count > 0 ? static_cast<size_t>(count) : 0);
}

CString::CString(char ch, int count) : m_text(nullptr), m_size(0)
{
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    m_text = allocateText(n);
    memset(m_text, ch, n);
    m_size = n;
}

CString::CString(const CString& other) : m_text(nullptr), m_size(0)
{
    // Copies up to the first NUL, so spare room in the other buffer is not carried over.
    assign(other.m_text, strlen(other.m_text));
}

CString::CString(const wchar_t* text) : m_text(nullptr), m_size(0)
{
    assignWide(text, text != nullptr ? wcslen(text) : 0);
}

CString::CString(const wchar_t* text, int count) : m_text(nullptr), m_size(0)
{
    // wcsnlen stops at a NUL within count, so count is an upper limit.
    assignWide(text, text != nullptr && count > 0 ? wcsnlen(text, static_cast<size_t>(count)) : 0);
}

CString::~CString()
{
    delete[] m_text;
}

void CString::assign(const char* text, size_t length)
{
    // The copy is complete before the old buffer goes, so text may point into this string itself.
    char* fresh = allocateText(length);
    if (length > 0)
        memcpy(fresh, text, length);
    delete[] m_text;
    m_text = fresh;
    m_size = length;
}

void CString::assignWide(const wchar_t* text, size_t count)
{
    const size_t length = utf8Length(text, count);
    char* fresh = allocateText(length);
    size_t written = 0;
    if (length > 0)
        written = wchar_to_utf8(text, count, fresh, length, UTF8_IGNORE_ERROR);
    fresh[written] = 0;
    delete[] m_text;
    m_text = fresh;
    m_size = length;
}

CString& CString::operator=(const CString& other)
{
    if (this != &other)
        assign(other.m_text, strlen(other.m_text));
    return *this;
}

CString& CString::operator=(const char* text)
{
    // Assigning the string's own buffer changes nothing, so the copy is skipped.
    if (text != m_text)
        assign(text, text != nullptr ? strlen(text) : 0);
    return *this;
}

CString& CString::operator=(char ch)
{
    assign(&ch, 1);
    return *this;
}

CString& CString::operator=(const wchar_t* text)
{
    assignWide(text, text != nullptr ? wcslen(text) : 0);
    return *this;
}

CString& CString::operator+=(const CString& other)
{
    return *this += other.m_text;
}

CString& CString::operator+=(const char* text)
{
    if (text == nullptr)
        return *this;
    const size_t left = strlen(m_text);
    const size_t right = strlen(text);
    // Both parts are copied before the old buffer is freed, which makes s += s work: "ab" becomes
    // "abab".
    char* fresh = allocateText(left + right);
    memcpy(fresh, m_text, left);
    memcpy(fresh + left, text, right);
    delete[] m_text;
    m_text = fresh;
    m_size = left + right;
    return *this;
}

CString operator+(const CString& left, const CString& right)
{
    CString joined(left);
    joined += right;
    return joined;
}

bool CString::operator==(const CString& other) const
{
    return strcmp(m_text, other.m_text) == 0;
}

bool CString::operator!=(const CString& other) const
{
    return !(*this == other);
}

bool CString::operator==(const char* other) const
{
    return Compare(other) == 0;
}

bool CString::operator!=(const char* other) const
{
    return Compare(other) != 0;
}

int CString::GetLength() const
{
    return static_cast<int>(strlen(m_text));
}

char CString::GetAt(int index) const
{
    // The bound is m_size, not the text length. On a fresh "abc" index 3 gives -1, not the
    // terminator.
    if (index < 0 || static_cast<uint64_t>(index) >= m_size)
        return -1;
    return m_text[index];
}

void CString::Empty()
{
    // A text that is already empty keeps its buffer, including any room gained through GetBuffer.
    if (m_text[0] != 0)
        assign(nullptr, 0);
}

// Gives write access to the buffer, enlarging it if needed but never shrinking it. On "ab",
// GetBuffer(10) leaves room for 10 bytes plus the terminator, and GetLength still says 2. The
// pointer dies with the next call that replaces the buffer.
char* CString::GetBuffer(int minLength)
{
    if (minLength > 0 && m_size < static_cast<uint64_t>(minLength))
    {
        char* fresh = allocateText(static_cast<size_t>(minLength));
        memcpy(fresh, m_text, m_size);
        delete[] m_text;
        m_text = fresh;
        m_size = static_cast<uint64_t>(minLength);
    }
    return m_text;
}

int CString::Remove(char ch)
{
    // Compacts in place, which works because dst never runs ahead of src. Removing '-' from
    // "a-b-c" leaves "abc" and returns 2, with m_size unchanged.
    char* dst = m_text;
    int removed = 0;
    for (const char* src = m_text; *src != 0; ++src)
    {
        if (*src == ch)
            ++removed;
        else
            *dst++ = *src;
    }
    *dst = 0;
    return removed;
}

namespace
{

// Goes through wide characters so that letters beyond ASCII can change case too, as far as the
// current C locale maps them. A conversion that returns 0 leaves the text untouched.
void mapCase(char* text, uint64_t size, bool upper)
{
    const size_t length = strlen(text);
    if (length == 0)
        return;
    std::vector<wchar_t> wide(length);
    const size_t count = utf8_to_wchar(text, length, wide.data(), wide.size(), UTF8_IGNORE_ERROR);
    if (count == 0)
        return;
    for (size_t i = 0; i < count; ++i)
        wide[i] = static_cast<wchar_t>(upper ? towupper(static_cast<wint_t>(wide[i]))
                                             : towlower(static_cast<wint_t>(wide[i])));
    // A mapping that no longer fits the storage leaves the text as it was.
    std::vector<char> encoded(static_cast<size_t>(size) + 1);
    // The limit is the existing room, because the result is written back into the same buffer and
    // its UTF-8 form may differ in length.
    const size_t bytes = wchar_to_utf8(wide.data(), count, encoded.data(), static_cast<size_t>(size), 0);
    if (bytes == 0)
        return;
    memcpy(text, encoded.data(), bytes);
    text[bytes] = 0;
}

} // namespace

CString& CString::MakeLower()
{
    mapCase(m_text, m_size, false);
    return *this;
}

CString& CString::MakeUpper()
{
    mapCase(m_text, m_size, true);
    return *this;
}

void CString::Format(const char* format, ...)
{
    if (format == nullptr)
    {
        assign(nullptr, 0);
        return;
    }
    va_list args;
    va_start(args, format);
    const int length = _vscprintf(format, args);
    va_end(args);
    // A formatting error and an empty result both end as empty text.
    if (length <= 0)
    {
        assign(nullptr, 0);
        return;
    }
    char* fresh = allocateText(static_cast<size_t>(length));
    // Measuring used up the argument list, so it is started again for the writing.
    va_start(args, format);
    vsnprintf(fresh, static_cast<size_t>(length) + 1, format, args);
    va_end(args);
    // Freed only after formatting, so an argument may be this string's own text.
    delete[] m_text;
    m_text = fresh;
    m_size = static_cast<uint64_t>(length);
}

int CString::Find(const char* pattern) const
{
    return Find(pattern, 0);
}

int CString::Find(const char* pattern, int start) const
{
    const int length = GetLength();
    if (pattern == nullptr || length == 0)
        return -1;
    if (start < 0)
        start = 0;
    if (start >= length)
        return -1;
    // The result counts from the beginning of the text, not from start: looking for "b" from 2 in
    // "abcb" gives 3.
    const char* found = strstr(m_text + start, pattern);
    return found != nullptr ? static_cast<int>(found - m_text) : -1;
}

int CString::FindOneOf(const char* set) const
{
    if (set == nullptr)
        return -1;
    const size_t pos = strcspn(m_text, set);
    return m_text[pos] != 0 ? static_cast<int>(pos) : -1;
}

int CString::Compare(const char* other) const
{
    // A null pointer compares like an empty text.
    return strcmp(m_text, other != nullptr ? other : "");
}

int CString::CompareNoCase(const char* other) const
{
    return strcasecmp(m_text, other != nullptr ? other : "");
}

CString CString::Mid(int pos) const
{
    return Mid(pos, GetLength());
}

CString CString::Mid(int pos, int count) const
{
    const int length = GetLength();
    if (pos < 0)
        pos = 0;
    if (count < 0)
        count = 0;
    if (pos >= length || count == 0)
        return CString();
    // Written as a subtraction because pos + count could overflow for a very large count.
    if (count > length - pos)
        count = length - pos;
    return CString(m_text + pos, count);
}

int CString::Delete(int pos, int count)
{
    const int length = GetLength();
    if (pos < 0)
        pos = 0;
    if (count <= 0 || pos >= length)
        return length;
    if (count > length - pos)
        count = length - pos;
    // The extra byte moves the terminator along. Delete(1, 2) on "abcde" shifts "de" and its NUL,
    // leaving "ade" and returning 3.
    memmove(m_text + pos, m_text + pos + count, static_cast<size_t>(length - pos - count) + 1);
    return length - count;
}

void CString::LoadString(void* library, unsigned int id)
{
    // Emptied first, so any failure below leaves an empty text.
    Empty();
    void* image = library != nullptr ? library : ownImage();
    if (image == nullptr)
        return;
    void* symbol = dlsym(image, "WQ_LoadStringFromId");
    if (symbol != nullptr)
    {
        const char* text = reinterpret_cast<LoadStringFromId>(symbol)(static_cast<int>(id));
        // The text is copied before dlclose, since it may live inside the image.
        if (text != nullptr)
            *this = text;
    }
    // Only the handle opened here is released; one passed in stays the caller's.
    if (library == nullptr)
        dlclose(image);
}
