/*
 * Copies the name at construction, so the caller's buffer is not needed later; a null or empty
 * name gives a command without data.
 */
#include "IASLibrary/CSelectByNameCApdu.h"

#include <cstring>

CSelectByNameCApdu::CSelectByNameCApdu(const unsigned char* name, uint32_t length) : CSelectCApdu(0x04, 0x0C)
{
    if (name != nullptr && length != 0)
    {
        m_name.assign(name, name + length);
    }
}

unsigned char* CSelectByNameCApdu::getCData(unsigned char* out) const
{
    // An empty vector may return a null data pointer, which memcpy must not receive.
    if (!m_name.empty())
    {
        std::memcpy(out, m_name.data(), m_name.size());
    }
    return out + m_name.size();
}
