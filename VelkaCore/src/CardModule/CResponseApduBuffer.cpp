/*
 * Stores response data in a CBuffer and a status word beside it. Changes of length or content
 * build a new buffer, wipe the old one and then assign, so that replaced bytes do not linger in
 * memory.
 */
#include "CardModule/CResponseApduBuffer.h"

#include <openssl/crypto.h>

#include <cstring>

CResponseApduBuffer::CResponseApduBuffer() : m_data(0), m_sw(0) {}

CResponseApduBuffer::CResponseApduBuffer(uint16_t sw) : m_data(0), m_sw(sw) {}

CResponseApduBuffer::CResponseApduBuffer(const unsigned char* data, uint32_t n, uint16_t sw)
    : m_data(0), m_sw(sw)
{
    setRData(data, n);
}

CResponseApduBuffer::~CResponseApduBuffer()
{
    wipe();
}

void CResponseApduBuffer::wipe()
{
    if (m_data.GetLength() > 0)
    {
        OPENSSL_cleanse(m_data.GetLPBYTE(), static_cast<size_t>(m_data.GetLength()));
    }
}

const unsigned char* CResponseApduBuffer::getRDataPtr() const
{
    return m_data.GetLength() > 0 ? m_data.GetLPBYTE() : nullptr;
}

void CResponseApduBuffer::setNa(uint32_t n)
{
    const uint32_t na = getNa();
    if (n == na)
    {
        return;
    }
    // Copies the smaller of the two lengths: going from 10 bytes to 4 keeps the first 4, while
    // going to 12 keeps all 10.
    CBuffer kept(m_data.GetLPBYTE(), static_cast<int>(n < na ? n : na));
    kept.SetLength(static_cast<int>(n));
    wipe();
    m_data = kept;
    // The temporary holds a second copy of the data and is wiped too.
    if (kept.GetLength() > 0)
    {
        OPENSSL_cleanse(kept.GetLPBYTE(), static_cast<size_t>(kept.GetLength()));
    }
}

void CResponseApduBuffer::setRData(const unsigned char* data, uint32_t n)
{
    // The old bytes go before the new ones are copied, so data must not point into this object's
    // own buffer.
    wipe();
    m_data.Empty();
    addRData(data, n);
}

void CResponseApduBuffer::addRData(const unsigned char* data, uint32_t n)
{
    if (n == 0 || data == nullptr)
    {
        return;
    }
    const uint32_t na = getNa();
    CBuffer grown(static_cast<int>(na + n));
    if (na > 0)
    {
        std::memcpy(grown.GetLPBYTE(), m_data.GetLPBYTE(), na);
    }
    std::memcpy(grown.GetLPBYTE() + na, data, n);
    // Only after both copies: data may point into the old buffer here.
    wipe();
    m_data = grown;
    // n is at least 1 at this point, so the buffer is never empty.
    OPENSSL_cleanse(grown.GetLPBYTE(), static_cast<size_t>(grown.GetLength()));
}
