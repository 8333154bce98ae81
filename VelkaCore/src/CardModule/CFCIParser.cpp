/*
 * Turns a SELECT answer into a map from tag to element. Both parse methods empty the map, find
 * where the elements begin and leave the walk to parseElements; they differ in how they read the
 * outer header and how many bytes must remain. The map owns its elements, so pointers from
 * getElement die with the next parse or the parser.
 */
#include "CardModule/CFCIParser.h"

namespace
{
const unsigned char kFciTemplate = 0x6F;
const int kMaxLengthBytes = 4;
} // namespace

CFCIParser::CFCIParser() : m_templateTag(kFciTemplate) {}

CFCIParser::~CFCIParser()
{
    clear();
}

void CFCIParser::setTemplateTag(unsigned char tag)
{
    m_templateTag = tag;
}

unsigned char CFCIParser::getTemplateTag() const
{
    return m_templateTag;
}

void CFCIParser::clear()
{
    for (auto& entry : m_elements)
    {
        delete entry.second;
    }
    m_elements.clear();
}

// Reads one-byte-tag, one-byte-length elements from position while at
// least minRemaining bytes are left.
void CFCIParser::parseElements(const unsigned char* p, int length, int position, int minRemaining)
{
    // In 6F 05 84 03 A0 00 01 the walk starts at position 2 with five bytes left, reads tag 84
    // with length 3, and ends at position 7. minRemaining must be at least 2, since tag and length
    // are read without another check.
    while (length - position >= minRemaining)
    {
        const unsigned char tag = p[position];
        const int valueLength = p[position + 1];
        const int valueStart = position + 2;
        // Compared by subtraction against what is left, so the value is never read past the
        // buffer. Elements found earlier stay in the map.
        if (valueLength > length - valueStart)
        {
            return;
        }
        if (m_elements.find(tag) == m_elements.end())
        {
            m_elements[tag] = new CFCIData(tag, p + valueStart, valueLength);
        }
        position = valueStart + valueLength;
    }
}

void CFCIParser::parse(const CBuffer& buffer)
{
    clear();
    const int length = buffer.GetLength();
    const unsigned char* p = buffer.GetLPBYTE();
    // An answer with another outer tag leaves the map empty, so lookups return null.
    if (length <= 0 || p == nullptr || p[0] != m_templateTag)
    {
        return;
    }
    // Four bytes at least, as the cards' answers have always been read.
    parseElements(p, length, 2, 4);
}

void CFCIParser::parseForMinidriver(const CBuffer& buffer)
{
    clear();
    const int length = buffer.GetLength();
    const unsigned char* p = buffer.GetLPBYTE();
    if (length < 3 || p == nullptr)
    {
        return;
    }
    int position = 1;
    // Five low bits set mean the tag goes on, and further bytes follow while their top bit is set.
    // For 7F 49 the length is then at position 2.
    if ((p[0] & 0x1F) == 0x1F)
    {
        while (position < length && (p[position] & 0x80) != 0)
        {
            ++position;
        }
        ++position; // the last tag byte
    }
    if (position >= length)
    {
        return;
    }
    if (p[position] < 0x80)
    {
        ++position;
    }
    else
    {
        // The low bits count the length bytes to skip: 82 01 00 moves on by three. The outer
        // length itself is not used; the buffer's end bounds the walk, and a position past it
        // reads nothing.
        const int lengthBytes = p[position] & 0x7F;
        if (lengthBytes > kMaxLengthBytes)
        {
            return;
        }
        position += 1 + lengthBytes;
    }
    // A tag and a length byte must be there to read an element.
    parseElements(p, length, position, 2);
}

const CFCIData* CFCIParser::getElement(unsigned char tag) const
{
    auto found = m_elements.find(tag);
    return found == m_elements.end() ? nullptr : found->second;
}
