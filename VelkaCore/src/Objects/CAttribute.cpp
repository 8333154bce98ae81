/*
 * Stores one typed value as a private heap copy and converts it on request to a string, buffer,
 * integer, bool or date. The constructors, init and copy all bring bytes in through assign, and
 * release is the one place that frees them. Readers taking a default return it only for
 * KIND_UNSET; a value that is set but empty yields the empty result of its type.
 */
#include "Objects/CAttribute.h"

#include <cstring>

#include "Toolbox/WinTypes.h"

_CRYPTO_DATE CAttribute::emptyDate()
{
    _CRYPTO_DATE date;
    // Fills the date with the character '0', not with zero bytes, so an empty date still reads as
    // digits.
    std::memset(&date, '0', sizeof(date));
    return date;
}

CAttribute::CAttribute() : m_kind(KIND_UNSET), m_type(0), m_length(0), m_value(nullptr) {}

CAttribute::CAttribute(unsigned int type) : m_kind(KIND_UNSET), m_type(type), m_length(0), m_value(nullptr) {}

CAttribute::CAttribute(unsigned int type, const void* data, int length)
    : m_kind(KIND_BYTES), m_type(type), m_length(0), m_value(nullptr)
{
    assign(data, length);
}

CAttribute::CAttribute(unsigned int type, const void* data, int length, int kind)
    : m_kind(kind), m_type(type), m_length(0), m_value(nullptr)
{
    assign(data, length);
}

CAttribute::CAttribute(unsigned int type, const CString& text)
    : m_kind(KIND_BYTES), m_type(type), m_length(0), m_value(nullptr)
{
    assign(static_cast<const char*>(text), text.GetLength());
}

CAttribute::CAttribute(unsigned int type, const CBuffer& buffer)
    : m_kind(KIND_BYTES), m_type(type), m_length(0), m_value(nullptr)
{
    assign(buffer.GetLPBYTE(), buffer.GetLength());
}

CAttribute::CAttribute(unsigned int type, unsigned long value, bool asBool)
    : m_kind(asBool ? KIND_BOOL : KIND_ULONG), m_type(type), m_length(0), m_value(nullptr)
{
    // A bool is normalised to a single byte, so 5 is stored as 1. An integer keeps the full native
    // width of unsigned long.
    if (asBool)
    {
        unsigned char b = value != 0 ? 1 : 0;
        assign(&b, 1);
    }
    else
    {
        assign(&value, sizeof(value));
    }
}

CAttribute::CAttribute(unsigned int type, _CRYPTO_DATE date)
    : m_kind(KIND_BYTES), m_type(type), m_length(0), m_value(nullptr)
{
    assign(&date, sizeof(date));
}

CAttribute::CAttribute(const CK_ATTRIBUTE& attribute)
    : m_kind(KIND_BYTES), m_type(static_cast<unsigned int>(attribute.type)), m_length(0), m_value(nullptr)
{
    // The length travels as a 32-bit signed count inside the core.
    int length = static_cast<int>(attribute.ulValueLen);
    // A length with all bits set, PKCS#11's mark for unavailable information, becomes -1 in the
    // signed count and leaves the attribute empty.
    if (attribute.pValue != nullptr && length > 0)
        assign(attribute.pValue, length);
}

// The members must be initialised before copy runs, because copy starts with release, which
// deletes m_value.
CAttribute::CAttribute(const CAttribute& other) : m_kind(KIND_UNSET), m_type(0), m_length(0), m_value(nullptr)
{
    copy(other);
}

// A null source is allowed and gives an unset attribute of type 0.
CAttribute::CAttribute(const CAttribute* other) : m_kind(KIND_UNSET), m_type(0), m_length(0), m_value(nullptr)
{
    if (other != nullptr)
        copy(*other);
}

CAttribute::~CAttribute()
{
    release();
}

CAttribute& CAttribute::operator=(const CAttribute& other)
{
    if (this != &other)
        copy(other);
    return *this;
}

void CAttribute::release()
{
    delete[] m_value;
    m_value = nullptr;
    m_length = 0;
}

// Does not free an earlier value, so the object must be empty when this is called; init and copy
// call release first. Null data or a length of 0 or less leaves it empty.
void CAttribute::assign(const void* data, int length)
{
    if (data == nullptr || length <= 0)
        return;
    unsigned char* bytes = new unsigned char[length];
    std::memcpy(bytes, data, length);
    m_value = bytes;
    m_length = length;
}

// Replaces type and bytes but leaves the kind as it was. The data must not point into this
// attribute's own value, which is freed before the copy is made.
void CAttribute::init(unsigned int type, const void* data, int length)
{
    release();
    m_type = type;
    assign(data, length);
}

void CAttribute::copy(const CAttribute& other)
{
    // Without this test a self-copy would free the bytes it is about to read.
    if (this == &other)
        return;
    release();
    m_kind = other.m_kind;
    m_type = other.m_type;
    if (other.m_kind != KIND_UNSET)
        assign(other.m_value, other.m_length);
}

// The caller owns the returned object.
CAttribute* CAttribute::clone() const
{
    return new CAttribute(*this);
}

bool CAttribute::isValid() const
{
    // An unset attribute still counts as valid; only KIND_INVALID fails.
    return m_kind != KIND_INVALID;
}

// Supports the usual two calls: a null destination asks for the size, then a second call fetches
// the bytes. A buffer that is too small also gets the needed size written back.
unsigned int CAttribute::getValue(void* dest, unsigned int* length) const
{
    if (m_kind == KIND_UNSET)
        return 13;
    if (length == nullptr)
        return ERROR_INVALID_PARAMETER;
    unsigned int needed = static_cast<unsigned int>(m_length);
    if (dest == nullptr)
    {
        *length = needed;
        return 0;
    }
    if (*length < needed)
    {
        *length = needed;
        return 8;
    }
    // Clears the whole destination, not just the part used: a 5-byte value read into 16 bytes
    // leaves 11 zero bytes and reports a length of 5.
    std::memset(dest, 0, *length);
    if (m_value != nullptr)
        std::memcpy(dest, m_value, needed);
    *length = needed;
    return 0;
}

CString CAttribute::asString() const
{
    if (m_kind == KIND_UNSET || m_value == nullptr)
        return CString();
    return CString(reinterpret_cast<const char*>(m_value), m_length);
}

CString CAttribute::asString(CString& defaultValue) const
{
    if (m_kind == KIND_UNSET)
        return defaultValue;
    return asString();
}

void CAttribute::asBuffer(CBuffer& out) const
{
    if (m_value == nullptr)
        out.Empty();
    else
        out.SetBuffer(m_value, m_length);
}

void CAttribute::asBuffer(CBuffer& out, CBuffer& defaultValue) const
{
    if (m_kind == KIND_UNSET)
        out.SetBuffer(defaultValue.GetLPBYTE(), defaultValue.GetLength());
    else
        asBuffer(out);
}

unsigned long CAttribute::asInteger() const
{
    if (m_value == nullptr)
        return 0;
    // A value shorter than a native CK_ULONG (a 4-byte class from a 32-bit
    // caller) is read as the narrower native integer it is; nothing past
    // the value is touched.
    unsigned long value = 0;
    // Takes the smaller of the two sizes, so with an 8-byte unsigned long a 4-byte value copies 4
    // bytes and a 10-byte value copies 8.
    size_t count =
        static_cast<size_t>(m_length) < sizeof(value) ? static_cast<size_t>(m_length) : sizeof(value);
    std::memcpy(&value, m_value, count);
    return value;
}

unsigned long CAttribute::asInteger(unsigned long defaultValue) const
{
    if (m_kind == KIND_UNSET)
        return defaultValue;
    return asInteger();
}

bool CAttribute::asBool() const
{
    // Only the first byte decides, which matches the single byte stored for KIND_BOOL.
    return m_value != nullptr && m_length > 0 && m_value[0] != 0;
}

bool CAttribute::asBool(short defaultValue) const
{
    if (m_kind == KIND_UNSET)
        return defaultValue != 0;
    return asBool();
}

_CRYPTO_DATE CAttribute::asDate() const
{
    // The length must match the date structure exactly; shorter or longer values give the empty
    // date.
    if (m_value == nullptr || m_length != static_cast<int>(sizeof(_CRYPTO_DATE)))
        return emptyDate();
    _CRYPTO_DATE date;
    std::memcpy(&date, m_value, sizeof(date));
    return date;
}

_CRYPTO_DATE CAttribute::asDate(_CRYPTO_DATE defaultValue) const
{
    if (m_kind == KIND_UNSET)
        return defaultValue;
    return asDate();
}

// The kind of this object picks the comparison, and the attribute type is not compared. A
// KIND_ULONG value is compared as a number, so different stored widths can still be equal.
bool CAttribute::equals(const CAttribute& other) const
{
    switch (m_kind)
    {
    case KIND_ULONG:
        return asInteger() == other.asInteger();
    case KIND_BOOL:
        return asBool() == other.asBool();
    default:
        if (m_length != other.m_length)
            return false;
        // Two empty values are equal without calling memcmp, whose pointers would be null here.
        return m_length == 0 || std::memcmp(m_value, other.m_value, m_length) == 0;
    }
}
