/*
 * Declares a string value that owns its buffer and can be passed wherever a const char* is
 * expected. Wide input is converted to UTF-8 on the way in. Most operations work on the text up to
 * the first NUL, whereas GetAt and GetBuffer go by the room in the buffer.
 */
#ifndef VELKA_CSTRING_H
#define VELKA_CSTRING_H

#include <cstddef>
#include <cstdint>

// Narrow NUL-terminated text holding UTF-8.
class CString
{
public:
    CString();
    CString(const char* text);
    CString(const char* text, int count);
    CString(char ch, int count);
    CString(const CString& other);
    CString(const wchar_t* text);
    CString(const wchar_t* text, int count);
    ~CString();

    CString& operator=(const CString& other);
    CString& operator=(const char* text);
    CString& operator=(char ch);
    CString& operator=(const wchar_t* text);

    CString& operator+=(const CString& other);
    CString& operator+=(const char* text);

    friend CString operator+(const CString& left, const CString& right);

    // Content comparison; without these the conversion below would compare pointers.
    bool operator==(const CString& other) const;
    bool operator!=(const CString& other) const;
    bool operator==(const char* other) const;
    bool operator!=(const char* other) const;

    // The pointer belongs to the string and is valid until its buffer is replaced or the string is
    // destroyed.
    operator const char*() const { return m_text; }

    int GetLength() const;
    char GetAt(int index) const;
    void Empty();
    char* GetBuffer(int minLength = 0);
    int Remove(char ch);
    CString& MakeLower();
    CString& MakeUpper();
    void Format(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    int Find(const char* pattern) const;
    int Find(const char* pattern, int start) const;
    int FindOneOf(const char* set) const;
    int Compare(const char* other) const;
    int CompareNoCase(const char* other) const;
    CString Mid(int pos) const;
    CString Mid(int pos, int count) const;
    // Returns the length left, not the number of bytes deleted.
    int Delete(int pos, int count = 1);

    // Text of message `id` from the string library `library` (null: this image).
    void LoadString(void* library, unsigned int id);

private:
    void assign(const char* text, size_t length);
    void assignWide(const wchar_t* text, size_t count);

    // Owned, and non-null once a constructor has finished.
    char* m_text;
    // Room in bytes without the terminator; it may exceed the length of the text.
    uint64_t m_size;
};

#endif
