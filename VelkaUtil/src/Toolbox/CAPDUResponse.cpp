/*
 * Keeps a card's answer as data bytes in the base buffer and a status word beside them. Copying
 * carries both, while comparison looks at the status alone. AddData gathers an answer that arrives
 * in several pieces.
 */
#include "Toolbox/CAPDUResponse.h"

// The base default constructor supplies 260 zero bytes, so the length is 260 until the data is
// replaced or emptied.
CAPDUResponse::CAPDUResponse() : CBuffer(), m_status(0) {}

CAPDUResponse::CAPDUResponse(unsigned long status) : CBuffer(), m_status(status) {}

CAPDUResponse::CAPDUResponse(unsigned long status, unsigned char* data, unsigned int length)
    : CBuffer(data, static_cast<int>(length)), m_status(status)
{
}

CAPDUResponse::CAPDUResponse(const CAPDUResponse& other) : CBuffer(other), m_status(other.m_status) {}

CAPDUResponse::~CAPDUResponse() {}

CAPDUResponse& CAPDUResponse::operator=(const CAPDUResponse& other)
{
    CopyObject(other);
    return *this;
}

bool CAPDUResponse::operator==(const CAPDUResponse& other) const
{
    return m_status == other.m_status;
}

void CAPDUResponse::CopyObject(const CAPDUResponse& other)
{
    if (this == &other)
        return;
    m_status = other.m_status;
    CBuffer::operator=(other);
}

unsigned long CAPDUResponse::GetStatus() const
{
    return m_status;
}

void CAPDUResponse::SetStatus(unsigned long status)
{
    m_status = status;
}

unsigned char CAPDUResponse::GetSW1() const
{
    // For status 0x6A82 this gives 0x6A, and GetSW2 gives 0x82.
    return static_cast<unsigned char>((m_status >> 8) & 0xFF);
}

unsigned char CAPDUResponse::GetSW2() const
{
    return static_cast<unsigned char>(m_status & 0xFF);
}

int CAPDUResponse::AddData(unsigned char* data, unsigned int length)
{
    const bool adding = data != nullptr && length > 0;
    if (GetLength() <= 0)
    {
        if (!adding)
            return 0;
        SetBuffer(data, static_cast<int>(length));
        return 1;
    }
    if (adding)
        CBuffer::operator+=(CBuffer(data, static_cast<int>(length)));
    // Also reached with nothing to add, when bytes were already present.
    return 2;
}
