/*
 * Keeps its own tag and value for one parsed element, handing the value out through the caller's
 * buffer.
 */
#include "CardModule/CFCIData.h"

CFCIData::CFCIData(unsigned char tag, const unsigned char* value, int length)
    : m_tag(tag), m_value(value, length)
{
}

unsigned char CFCIData::getTag() const
{
    return m_tag;
}

int CFCIData::getLength() const
{
    return m_value.GetLength();
}

void CFCIData::getData(CBuffer& out) const
{
    out.SetBuffer(m_value);
}
