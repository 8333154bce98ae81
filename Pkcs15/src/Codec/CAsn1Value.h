#pragma once

#include <cstdlib>

#include "asn1/asn_application.h"

// Owner of one value of a schema type: the whole tree is released through
// the type's own release operation when the owner goes away or is reset.
// T is the generated record type (for example CIAInfo_t), the descriptor
// its asn_DEF_ object (asn_DEF_CIAInfo).
//
//   CAsn1Value<CIAInfo_t> info(asn_DEF_CIAInfo);
//   if (CAsn1Codec::decode(bytes, length, info)) use(info->version);
//
// Move-only; a moved-from owner is empty. CAsn1Value<void> holds a value
// of whatever type its descriptor names.
template <typename T> class CAsn1Value
{
public:
    explicit CAsn1Value(asn_TYPE_descriptor_t& type) : m_type(&type) {}
    ~CAsn1Value() { reset(); }

    CAsn1Value(const CAsn1Value&) = delete;
    CAsn1Value& operator=(const CAsn1Value&) = delete;
    CAsn1Value(CAsn1Value&& other) noexcept : m_type(other.m_type), m_value(other.release()) {}
    CAsn1Value& operator=(CAsn1Value&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            m_type = other.m_type;
            m_value = other.release();
        }
        return *this;
    }

    // A new, zero-filled value to be filled in and encoded. Members held by
    // reference are allocated with calloc/malloc as well (see CAsn1Codec),
    // since the release operation frees them with free().
    bool create()
    {
        reset(static_cast<T*>(std::calloc(1, sizeof(T))));
        return m_value != nullptr;
    }

    T* get() const { return m_value; }
    T* operator->() const { return m_value; }
    // A template so that CAsn1Value<void> (any type, chosen at run time)
    // stays usable.
    template <typename U = T> U& operator*() const { return *m_value; }
    explicit operator bool() const { return m_value != nullptr; }
    asn_TYPE_descriptor_t& getType() const { return *m_type; }

    // Releases the held value and takes ownership of the given one (which
    // must be of this owner's type and allocated as above).
    void reset(T* value = nullptr)
    {
        if (m_value != nullptr && m_value != value)
            m_type->free_struct(m_type, m_value, 0);
        m_value = value;
    }

    // Gives the value up without releasing it.
    T* release()
    {
        T* value = m_value;
        m_value = nullptr;
        return value;
    }

private:
    asn_TYPE_descriptor_t* m_type;
    T* m_value = nullptr;
};
