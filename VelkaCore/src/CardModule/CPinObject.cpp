/*
 * Holds a single named PIN, handing the clear bytes to a PinHolder and taking them back only when
 * getValue is called.
 */
#include "CardModule/CPinObject.h"

#include "Toolbox/CBuffer.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PinHolder.h"

CPinObject::CPinObject() : m_value(nullptr) {}

CPinObject::CPinObject(const CString& type) : m_type(type), m_value(nullptr) {}

CPinObject::~CPinObject()
{
    delete m_value;
}

void CPinObject::setValue(unsigned char* bytes, unsigned int length)
{
    delete m_value;
    // Reset before the allocation, so that an exception there does not leave the destructor a
    // pointer already deleted.
    m_value = nullptr;
    if (bytes == nullptr)
        return;
    m_value = new PinHolder(bytes, length);
    // Only after the holder has been built from these bytes.
    CUtils::SecureZeroMemory(bytes, length);
}

CString CPinObject::getType()
{
    return m_type;
}

void CPinObject::getValue(CBuffer& out)
{
    out.Empty();
    if (m_value == nullptr)
        return;
    CharArray clear;
    m_value->GetPin(clear);
    const unsigned int length = m_value->GetLength();
    // Both checks keep the copy within the clear bytes; otherwise out stays empty.
    if (length > 0 && clear.size() >= length)
        out.SetBuffer(clear.data(), static_cast<int>(length));
}
