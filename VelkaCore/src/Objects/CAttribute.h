/*
 * Declares a value holder that copies its input bytes and frees them itself, so attributes can be
 * passed and stored by value. The constructor chosen fixes the kind, and the kind then steers
 * default handling and comparison.
 */
#ifndef VELKA_CATTRIBUTE_H
#define VELKA_CATTRIBUTE_H

#include "Objects/ObjectTypes.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"

// One PKCS#11 attribute: type, kind of value and an owned copy of the bytes.
class CAttribute
{
public:
    enum Kind
    {
        // The kind that makes getValue return 13 and makes the readers with a default return that
        // default.
        KIND_UNSET = 0,
        KIND_BYTES = 1,
        KIND_ULONG = 2,
        KIND_BOOL = 3,
        KIND_INVALID = 4
    };

    CAttribute();
    explicit CAttribute(unsigned int type);
    CAttribute(unsigned int type, const void* data, int length);
    // For callers that have raw bytes but need a kind other than KIND_BYTES.
    CAttribute(unsigned int type, const void* data, int length, int kind);
    CAttribute(unsigned int type, const CString& text);
    CAttribute(unsigned int type, const CBuffer& buffer);
    CAttribute(unsigned int type, unsigned long value, bool asBool);
    CAttribute(unsigned int type, _CRYPTO_DATE date);
    explicit CAttribute(const CK_ATTRIBUTE& attribute);
    CAttribute(const CAttribute& other);
    explicit CAttribute(const CAttribute* other);
    ~CAttribute();

    CAttribute& operator=(const CAttribute& other);

    void init(unsigned int type, const void* data, int length);
    void copy(const CAttribute& other);
    CAttribute* clone() const;
    bool isValid() const;

    // PKCS#11 read-out: 0, 8 (destination too small) or 13 (no value).
    unsigned int getValue(void* dest, unsigned int* length) const;

    CString asString() const;
    CString asString(CString& defaultValue) const;
    void asBuffer(CBuffer& out) const;
    void asBuffer(CBuffer& out, CBuffer& defaultValue) const;
    unsigned long asInteger() const;
    unsigned long asInteger(unsigned long defaultValue) const;
    bool asBool() const;
    bool asBool(short defaultValue) const;
    _CRYPTO_DATE asDate() const;
    _CRYPTO_DATE asDate(_CRYPTO_DATE defaultValue) const;
    bool equals(const CAttribute& other) const;

    unsigned int getType() const { return m_type; }
    int getKind() const { return m_kind; }
    int getLength() const { return m_length; }
    // The pointer stays owned by the attribute and is invalid after init, copy, assignment or
    // destruction. It is null for an empty value.
    const unsigned char* getData() const { return m_value; }

    static _CRYPTO_DATE emptyDate();

private:
    void release();
    void assign(const void* data, int length);

    int m_kind;
    unsigned int m_type;
    // Zero exactly when m_value is null; assign and release change the two together.
    int m_length;
    unsigned char* m_value;
};

#endif
