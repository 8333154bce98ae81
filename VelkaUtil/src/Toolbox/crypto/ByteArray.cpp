/*
 * Implements a byte buffer that grows as data is appended and converts to and from hex text.
 * Constructors allocate or adopt the storage, insertData does the appending for define, the stream
 * operators and concatenation, and regrow moves the content to a larger buffer. Length counts the
 * content and capacity the room for it, with one extra byte kept for a closing zero. Growth mostly
 * goes in multiples of the step held by each array.
 */
#include "Toolbox/crypto/ByteArray.h"

#include "Toolbox/crypto/HexConversion.h"

#include <cstring>

namespace Algos
{

namespace
{

const long kDefaultCapacity = 64;
const long kDefaultStep = 32;

long maxOf(long a, long b)
{
    return a > b ? a : b;
}

} // namespace

// Does not free an earlier buffer or touch m_length, so the caller must deal with both. A capacity
// of 0 still yields a valid one-byte buffer.
void ByteArray::allocate(long capacity)
{
    m_capacity = capacity < 0 ? 0 : capacity;
    m_data = new unsigned char[m_capacity + 1];
    std::memset(m_data, 0, static_cast<size_t>(m_capacity + 1));
}

// The new buffer is filled and zero-tailed before the old one goes.
void ByteArray::regrow(long capacity)
{
    // If new throws here, the array is still intact. The capacity passed in must not be below
    // m_length, or the tail size computed below would be negative.
    unsigned char* data = new unsigned char[capacity + 1];
    if (m_length > 0)
        std::memcpy(data, m_data, static_cast<size_t>(m_length));
    std::memset(data + m_length, 0, static_cast<size_t>(capacity + 1 - m_length));
    delete[] m_data;
    m_data = data;
    m_capacity = capacity;
}

// Both arguments are raised to a minimum: asking for 10 bytes with step 5 gives capacity 64 and
// step 32.
ByteArray::ByteArray(long n, long step)
    : m_data(nullptr), m_length(0), m_capacity(0), m_step(maxOf(step, kDefaultStep))
{
    allocate(maxOf(n, kDefaultCapacity));
}

ByteArray::ByteArray(const unsigned char* p, long n, bool copy)
    : m_data(nullptr), m_length(0), m_capacity(0), m_step(kDefaultStep)
{
    if (n < 0)
        n = 0;
    if (copy || p == nullptr)
    {
        // Short inputs get a smaller growth step. For n = 20 the step is 10 and the capacity 64;
        // for n = 100 they are 32 and 132. With n below 2 the half is 0, which would make the
        // growth divisions fail, so the default step is used.
        long half = n / 2;
        m_step = half < kDefaultStep ? half : kDefaultStep;
        if (m_step == 0)
            m_step = kDefaultStep;
        allocate(maxOf(n + 32, kDefaultCapacity));
        if (p != nullptr && n > 0)
        {
            std::memcpy(m_data, p, static_cast<size_t>(n));
            m_length = n;
        }
    }
    else
    {
        // The const is cast away because the array now owns this buffer, may write to it and
        // releases it with delete[].
        m_data = const_cast<unsigned char*>(p);
        m_capacity = n;
        m_length = n;
    }
}

ByteArray::ByteArray(const ByteArray& src, long from, long count)
    : m_data(nullptr), m_length(0), m_capacity(0), m_step(src.m_step)
{
    allocate(src.m_capacity);
    if (count == 0)
        count = src.m_length;
    // A range that does not fit inside src copies nothing and leaves the new array empty. As a
    // count of 0 has become the whole length, it fits only when from is 0.
    if (from >= 0 && count > 0 && from + count <= src.m_length)
    {
        std::memcpy(m_data, src.m_data + from, static_cast<size_t>(count));
        m_length = count;
    }
}

ByteArray::ByteArray(unsigned char value, long n, long step)
    : m_data(nullptr), m_length(0), m_capacity(0), m_step(step > 0 ? step : kDefaultStep)
{
    if (n < 0)
        n = 0;
    allocate(n);
    std::memset(m_data, value, static_cast<size_t>(n));
    m_length = n;
}

ByteArray::~ByteArray()
{
    delete[] m_data;
}

void ByteArray::empty()
{
    // Clears just the used bytes and keeps the buffer, so capacity is unchanged.
    std::memset(m_data, 0, static_cast<size_t>(m_length));
    m_length = 0;
}

ByteArray& ByteArray::operator=(const ByteArray& src)
{
    if (this == &src)
        return *this;
    if (m_capacity < src.m_length)
    {
        delete[] m_data;
        // Cleared first so that the destructor does not free the old buffer a second time if the
        // allocation throws.
        m_data = nullptr;
        allocate(src.m_capacity);
        if (m_step == 0)
            m_step = kDefaultStep;
    }
    if (src.m_length > 0)
        std::memcpy(m_data, src.m_data, static_cast<size_t>(src.m_length));
    m_length = src.m_length;
    // Wipes what remains of a longer previous content and sets the closing zero.
    std::memset(m_data + m_length, 0, static_cast<size_t>(m_capacity + 1 - m_length));
    return *this;
}

ByteArray& ByteArray::operator=(const char* hex)
{
    empty();
    long n = hex ? static_cast<long>(std::strlen(hex)) : 0;
    // Null, empty or odd-length text leaves the array empty, since the old content is already
    // gone.
    if (n == 0 || (n % 2) != 0)
        return *this;
    // The room is measured against the number of digits, twice the bytes needed. With capacity 64,
    // step 32 and 100 digits, steps is (36 + 31) / 32 = 2 and the capacity becomes 128 for 50
    // bytes.
    if (m_capacity < n)
    {
        long steps = (n - m_capacity + m_step - 1) / m_step;
        regrow(m_capacity + steps * m_step);
    }
    m_length = ascii2byte(hex, n, m_data);
    m_data[m_length] = 0;
    return *this;
}

// Changes capacity only, never the length, and does not shrink. Growth is rounded up to whole
// steps: from 64 to at least 70 with step 32 gives 96.
bool ByteArray::setSize(long n)
{
    if (m_capacity >= n)
        return true;
    long steps = (n - m_capacity + m_step - 1) / m_step;
    if (steps < 1)
        steps = 1;
    regrow(m_capacity + steps * m_step);
    return true;
}

// Adds exactly k bytes of capacity, without rounding to the step.
bool ByteArray::ExpandArray(long k)
{
    if (k > 0)
        regrow(m_capacity + k);
    return true;
}

// Moves the end mark only. Bytes that become content are whatever the buffer holds there, and no
// closing zero is written.
bool ByteArray::setLength(long n)
{
    if (n < 0 || n > m_capacity)
        return false;
    m_length = n;
    return true;
}

long ByteArray::insertData(const unsigned char* p, long n)
{
    if (p == nullptr || n <= 0)
        return m_length;
    if (m_length + n > m_capacity)
    {
        // p may point into this array: keep the old buffer alive meanwhile.
        long need = m_length + n;
        long steps = (need - m_capacity + m_step - 1) / m_step;
        unsigned char* old = m_data;
        bool inside = p >= old && p < old + m_capacity + 1;
        long offset = inside ? p - old : 0;
        unsigned char* data = new unsigned char[m_capacity + steps * m_step + 1];
        if (m_length > 0)
            std::memcpy(data, old, static_cast<size_t>(m_length));
        long capacity = m_capacity + steps * m_step;
        std::memset(data + m_length, 0, static_cast<size_t>(capacity + 1 - m_length));
        // The content now sits at the same offsets in the new buffer, so p is moved there before
        // the old one is freed. Appending a 40-byte array to itself at capacity 64 and step 32
        // needs 80 bytes, grows to 96 and reads from data + 0.
        if (inside)
            p = data + offset;
        delete[] old;
        m_data = data;
        m_capacity = capacity;
    }
    std::memmove(m_data + m_length, p, static_cast<size_t>(n));
    m_length += n;
    m_data[m_length] = 0;
    return m_length;
}

long ByteArray::insertData(unsigned char value, long count)
{
    if (count <= 0)
        return m_length;
    // Grows by the larger of step and count, which is enough because length never exceeds capacity
    // here.
    if (m_length + count > m_capacity)
        regrow(m_capacity + maxOf(m_step, count));
    std::memset(m_data + m_length, value, static_cast<size_t>(count));
    m_length += count;
    m_data[m_length] = 0;
    return m_length;
}

// p must not point into this array, as empty() zeroes the old content before it is copied.
long ByteArray::define(const unsigned char* p, long n)
{
    empty();
    return insertData(p, n);
}

// With a null out it just reports the length. Otherwise out must have room for that many bytes; no
// zero is added.
long ByteArray::flushTo(unsigned char* out) const
{
    if (out != nullptr && m_length > 0)
        std::memcpy(out, m_data, static_cast<size_t>(m_length));
    return m_length;
}

long ByteArray::flushTo(char* out) const
{
    return flushTo(reinterpret_cast<unsigned char*>(out));
}

void ByteArray::operator>>(unsigned char* out) const
{
    flushTo(out);
}

bool ByteArray::operator==(const ByteArray& other) const
{
    return m_length == other.m_length &&
           (m_length == 0 || std::memcmp(m_data, other.m_data, static_cast<size_t>(m_length)) == 0);
}

// No length comes with p, so it must offer at least m_length readable bytes. An empty array equals
// any pointer, null included.
bool ByteArray::operator==(const unsigned char* p) const
{
    if (m_length == 0)
        return true;
    return p != nullptr && std::memcmp(m_data, p, static_cast<size_t>(m_length)) == 0;
}

bool ByteArray::operator==(const char* hex) const
{
    if (m_length == 0)
        return true;
    if (hex == nullptr)
        return false;
    // Each digit is tested for the closing zero before the next is read, so short text is not
    // overrun. Digits beyond the first 2 * m_length are not looked at.
    for (long i = 0; i < m_length; ++i)
    {
        char hi = hex[2 * i];
        if (hi == 0)
            return false;
        char lo = hex[2 * i + 1];
        if (lo == 0)
            return false;
        if (m_data[i] != static_cast<unsigned char>(16 * char2digit(hi) + char2digit(lo)))
            return false;
    }
    return true;
}

char* ByteArray::toString(char* out, long outSize) const
{
    return toString(m_data, m_length, out, outSize);
}

char* ByteArray::toString(const unsigned char* p, long n, char* out, long outSize)
{
    if (out == nullptr)
        return nullptr;
    if (outSize < 1)
        return out;
    // Two digits per byte plus the closing zero: an outSize of 10 leaves room for 4 bytes, and the
    // rest of the input is cut off without notice.
    long room = (outSize - 1) / 2;
    byte2ascii(p, n < room ? n : room, out);
    return out;
}

ByteArray ByteArray::parseString(const char* hex, long n)
{
    if (hex == nullptr)
        return ByteArray(kDefaultCapacity, kDefaultStep);
    if (n < 0)
        n = static_cast<long>(std::strlen(hex));
    long capacity = kDefaultCapacity;
    // Up to 129 digits make at most 64 bytes and fit the default. For 200 digits this gives ((100
    // - 65) / 32) * 32 + 96 = 128.
    if (n >= 130)
        capacity = ((n / 2 - 65) / 32) * 32 + 96;
    ByteArray result(capacity, kDefaultStep);
    result.m_length = ascii2byte(hex, n, result.m_data);
    return result;
}

unsigned char* ByteArray::memcpy(unsigned char* dst, const unsigned char* src, long n)
{
    if (n > 0)
        std::memcpy(dst, src, static_cast<size_t>(n));
    return dst;
}

unsigned char* ByteArray::memset(unsigned char* dst, unsigned char value, long n)
{
    if (n > 0)
        std::memset(dst, value, static_cast<size_t>(n));
    return dst;
}

// Returns true for equality, unlike the library function, and also when n is 0 or negative.
bool ByteArray::memcmp(const unsigned char* a, const unsigned char* b, long n)
{
    return n <= 0 || std::memcmp(a, b, static_cast<size_t>(n)) == 0;
}

ByteArray& operator<<(ByteArray& a, unsigned char b)
{
    a.insertData(&b, 1);
    return a;
}

ByteArray& operator<<(ByteArray& a, char b)
{
    return a << static_cast<unsigned char>(b);
}

ByteArray& operator<<(ByteArray& a, short v)
{
    unsigned char b[2] = {static_cast<unsigned char>((v >> 8) & 0xFF), static_cast<unsigned char>(v & 0xFF)};
    a.insertData(b, 2);
    return a;
}

ByteArray& operator<<(ByteArray& a, long v)
{
    // Writes the low 32 bits, high byte first, even where long has 64 bits: 0x01020304 is appended
    // as 01 02 03 04.
    unsigned long u = static_cast<unsigned long>(v);
    unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                          static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
    a.insertData(b, 4);
    return a;
}

ByteArray& operator<<(ByteArray& a, const ByteArray& b)
{
    a.insertData(b.getData(), b.getLength());
    return a;
}

ByteArray operator+(const ByteArray& a, const ByteArray& b)
{
    // Sized for both parts up front, so neither insert has to grow it.
    ByteArray result(maxOf(a.getLength() + b.getLength(), kDefaultCapacity), kDefaultStep);
    result.insertData(a.getData(), a.getLength());
    result.insertData(b.getData(), b.getLength());
    return result;
}

} // namespace Algos
