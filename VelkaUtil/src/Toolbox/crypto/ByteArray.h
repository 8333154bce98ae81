#ifndef ALGOS_BYTEARRAY_H
#define ALGOS_BYTEARRAY_H

namespace Algos
{

// Growable byte array in which the crypto library carries all its data.
// The buffer is always capacity + 1 bytes and the byte at index length is
// zero after every append, so text content reads as a C string.
class ByteArray
{
public:
    explicit ByteArray(long n = 64, long step = 32);
    // copy false adopts p (from array new, at least n + 1 bytes).
    ByteArray(const unsigned char* p, long n, bool copy = true);
    // A count of 0 stands for src's whole length.
    ByteArray(const ByteArray& src, long from = 0, long count = 0);
    ByteArray(unsigned char value, long n, long step);
    ~ByteArray();

    void empty();
    ByteArray& operator=(const ByteArray& src);
    ByteArray& operator=(const char* hex);

    bool setSize(long n);
    bool ExpandArray(long k);
    bool setLength(long n);
    long insertData(const unsigned char* p, long n);
    long insertData(unsigned char value, long count);
    long define(const unsigned char* p, long n);

    long flushTo(unsigned char* out) const;
    long flushTo(char* out) const;
    void operator>>(unsigned char* out) const;

    bool operator==(const ByteArray& other) const;
    bool operator!=(const ByteArray& other) const { return !(*this == other); }
    bool operator==(const unsigned char* p) const;
    bool operator!=(const unsigned char* p) const { return !(*this == p); }
    bool operator==(const char* hex) const;
    bool operator!=(const char* hex) const { return !(*this == hex); }

    char* toString(char* out, long outSize) const;
    static char* toString(const unsigned char* p, long n, char* out, long outSize);
    static ByteArray parseString(const char* hex, long n = -1);

    static unsigned char* memcpy(unsigned char* dst, const unsigned char* src, long n);
    static unsigned char* memset(unsigned char* dst, unsigned char value, long n);
    static bool memcmp(const unsigned char* a, const unsigned char* b, long n);

    unsigned char* getData() { return m_data; }
    const unsigned char* getData() const { return m_data; }
    long getLength() const { return m_length; }
    long getCapacity() const { return m_capacity; }
    long getGrowthStep() const { return m_step; }

private:
    void regrow(long capacity);
    void allocate(long capacity);

    unsigned char* m_data;
    long m_length;
    long m_capacity;
    long m_step;
};

ByteArray& operator<<(ByteArray& a, unsigned char b);
ByteArray& operator<<(ByteArray& a, char b);
ByteArray& operator<<(ByteArray& a, short v);
ByteArray& operator<<(ByteArray& a, long v);
ByteArray& operator<<(ByteArray& a, const ByteArray& b);
ByteArray operator+(const ByteArray& a, const ByteArray& b);

} // namespace Algos

#endif
