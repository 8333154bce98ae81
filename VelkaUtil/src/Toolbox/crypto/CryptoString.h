/*
 * Declares a string that copies the text it is given into a buffer of its own, so callers may
 * release theirs afterwards. Changing operators return the string itself for chaining, while
 * operator+ and the substring methods build new strings and leave the source as it was.
 */
#ifndef ALGOS_CRYPTOSTRING_H
#define ALGOS_CRYPTOSTRING_H

namespace Algos
{

// Small narrow-character string of the crypto library: algorithm names and
// exception messages. Capacity is always a multiple of 64 once allocated and
// the content is always followed by a zero.
class CryptoString
{
public:
    CryptoString();
    CryptoString(char c, long n);
    // Not explicit, so a literal can be passed where a CryptoString is expected.
    CryptoString(const char* s);
    CryptoString(const char* s, long n);
    CryptoString(const CryptoString& other);
    virtual ~CryptoString();

    // The caller owns the result and must delete it.
    CryptoString* clone() const;

    bool define(const char* s, long n);
    // Returns true even for a null or empty piece, which adds nothing.
    bool append(const char* s, long n);

    CryptoString& operator=(char c);
    CryptoString& operator=(const char* s);
    CryptoString& operator=(const CryptoString& other);

    CryptoString& operator+=(char c);
    CryptoString& operator+=(const char* s);
    CryptoString& operator+=(const CryptoString& other);
    CryptoString& operator<<(char c);
    CryptoString& operator<<(unsigned char c);
    CryptoString& operator<<(const char* s);
    CryptoString& operator<<(const CryptoString& other);

    CryptoString operator+(char c) const;
    CryptoString operator+(const char* s) const;
    CryptoString operator+(const CryptoString& other) const;

    bool operator==(const char* s) const;
    bool operator!=(const char* s) const { return !(*this == s); }
    bool operator==(const CryptoString& other) const;
    bool operator!=(const CryptoString& other) const { return !(*this == other); }
    bool operator<(const CryptoString& other) const;
    bool operator>(const CryptoString& other) const;

    void Empty();
    CryptoString& MakeUpper();
    CryptoString& MakeLower();
    // Gives 0 outside the content, which cannot be told from a stored zero.
    char GetAt(long i) const;
    bool SetAt(long i, char c);
    bool startsWith(const char* s) const;
    void RTrim();
    CryptoString Mid(long start, long count) const;
    CryptoString Left(long n) const;
    CryptoString Right(long n) const;

    static CryptoString MiddleCryptoString(const char* s, long start, long count);
    static CryptoString CryptoStringLeft(const char* s, long n);
    static CryptoString CryptoStringRight(const char* s, long n);

    // Inside the class these names hide the C library functions, which therefore need the std::
    // prefix.
    static long strlen(const char* s);
    static bool strcmp(const char* a, const char* b);
    static bool strncmp(const char* a, const char* b, long n);
    static void memcpy(char* dst, const char* src, long n);

    long getLength() const { return m_length; }
    long getCapacity() const { return m_capacity; }
    // The content as a zero-terminated text; never null.
    const char* getString() const { return m_data ? m_data : ""; }

private:
    int compare(const CryptoString& other) const;

    // Null until the first character is stored, then owned and released by the destructor.
    char* m_data;
    // Excludes the closing zero, so it stays below m_capacity once a buffer exists.
    long m_length;
    long m_capacity;
};

} // namespace Algos

#endif
