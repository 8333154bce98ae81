/*
 * Decodes BER-TLV elements in place and searches them by tag. getTagLength reads one header and
 * checks that the whole element fits; the find functions step from element to element by adding up
 * its three output sizes. A real element never has tag 0, because a first byte of 00 is refused,
 * so 0 serves as the stop signal for the walks. The outputs are meant to be read after a hit, when
 * they describe the element found. tlvIntegerValue and getTlvValueOffset work on the bytes
 * directly.
 */
#include "CardModule/BerTlv.h"

namespace
{
const uint32_t kMaxLengthBytes = 4;

void clear(uint32_t& tagBytes, uint32_t& valueLength, uint32_t& lengthBytes)
{
    tagBytes = 0;
    valueLength = 0;
    lengthBytes = 0;
}

// Total size of the element whose outputs were just read.
uint32_t elementSize(uint32_t tagBytes, uint32_t valueLength, uint32_t lengthBytes)
{
    return tagBytes + lengthBytes + valueLength;
}
} // namespace

uint32_t getTagLength(const unsigned char* p, uint32_t avail, uint32_t& tagBytes, uint32_t& valueLength,
                      uint32_t& lengthBytes)
{
    clear(tagBytes, valueLength, lengthBytes);
    if (avail == 0 || p[0] == 0x00)
    {
        return 0;
    }
    uint32_t tag = p[0];
    uint32_t tb = 1;
    // Low five bits all set mean that the tag goes on in the next byte: 5F 20 gives tag 0x5F20
    // with tb 2.
    if ((p[0] & 0x1F) == 0x1F)
    {
        if (avail < 2)
        {
            return 0;
        }
        tag = (tag << 8) | p[1];
        tb = 2;
        if ((p[1] & 0x80) != 0)
        {
            if (avail < 3)
            {
                return 0;
            }
            tag = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | (p[2] & 0x7F);
            tb = 3;
        }
    }
    // At least one length byte has to follow the tag; this also keeps avail - tb above zero for
    // the checks below.
    if (avail <= tb)
    {
        return 0;
    }
    const unsigned char first = p[tb];
    uint64_t length = 0;
    uint32_t lb = 1;
    if (first < 0x80)
    {
        length = first;
    }
    else
    {
        // Long form: the low bits count the length bytes that follow, so 82 01 00 gives n 2,
        // length 256 and lb 3. Counts above 4 are refused, so the three-bit mask loses nothing.
        const uint32_t n = first & 0x07;
        if ((first & 0x7F) > kMaxLengthBytes || avail - tb < 1 + n)
        {
            return 0;
        }
        for (uint32_t i = 0; i < n; ++i)
        {
            length = (length << 8) | p[tb + 1 + i];
        }
        lb = n + 1;
    }
    // Compares with the bytes left instead of adding the sizes up, so a length such as FFFFFFFF
    // cannot wrap past the check. The outputs are set only after it, and stay 0 on every failure.
    if (length > static_cast<uint64_t>(avail - tb - lb))
    {
        return 0;
    }
    tagBytes = tb;
    lengthBytes = lb;
    valueLength = static_cast<uint32_t>(length);
    return tag;
}

uint32_t tlvFindBERTag(uint32_t outer, uint32_t inner, const unsigned char* data, uint32_t dataLength,
                       uint32_t& tagBytes, uint32_t& valueLength, uint32_t& lengthBytes)
{
    uint32_t otb = 0, olen = 0, olb = 0;
    const uint32_t tag = data != nullptr ? getTagLength(data, dataLength, otb, olen, olb) : 0;
    if (tag == 0 || tag != outer || olen == 0)
    {
        clear(tagBytes, valueLength, lengthBytes);
        return TLV_NOT_FOUND;
    }
    // The children fill the outer value: in 70 04 5A 02 12 34 start is 2 and end is 6, and a
    // search for 5A returns 2. The outer element was checked to fit, so end stays within
    // dataLength.
    const uint32_t start = otb + olb;
    const uint32_t end = start + olen;
    uint32_t pos = start;
    while (pos < end)
    {
        const uint32_t found = getTagLength(data + pos, end - pos, tagBytes, valueLength, lengthBytes);
        if (found == 0)
        {
            clear(tagBytes, valueLength, lengthBytes);
            return TLV_NOT_FOUND;
        }
        if (found == inner)
        {
            return pos;
        }
        pos += elementSize(tagBytes, valueLength, lengthBytes);
    }
    return TLV_NOT_FOUND;
}

uint32_t tlvFindBERTag(uint32_t a, uint32_t b, uint32_t c, const unsigned char* data, uint32_t dataLength,
                       uint32_t& tagBytes, uint32_t& valueLength, uint32_t& lengthBytes)
{
    const uint32_t first = tlvFindBERTag(a, b, data, dataLength, tagBytes, valueLength, lengthBytes);
    if (first == TLV_NOT_FOUND)
    {
        return TLV_NOT_FOUND;
    }
    // The first offset points at b's own tag, so b can serve as the outer element here. The second
    // offset counts from b, hence the sum at the end.
    const uint32_t second =
        tlvFindBERTag(b, c, data + first, dataLength - first, tagBytes, valueLength, lengthBytes);
    if (second == TLV_NOT_FOUND)
    {
        return TLV_NOT_FOUND;
    }
    return first + second;
}

uint32_t tlvFindBERNext(uint32_t tag, const unsigned char* data, uint32_t dataLength, uint32_t& tagBytes,
                        uint32_t& valueLength, uint32_t& lengthBytes)
{
    clear(tagBytes, valueLength, lengthBytes);
    uint32_t pos = 0;
    while (data != nullptr && pos < dataLength)
    {
        const uint32_t found = getTagLength(data + pos, dataLength - pos, tagBytes, valueLength, lengthBytes);
        if (found == 0)
        {
            return TLV_NOT_FOUND;
        }
        if (found == tag)
        {
            return pos;
        }
        // A decoded element takes at least two bytes, one of tag and one of length, so the walk
        // always moves forward.
        pos += elementSize(tagBytes, valueLength, lengthBytes);
    }
    return TLV_NOT_FOUND;
}

const unsigned char* getValueWithTag(const unsigned char* data, uint32_t dataLength, uint32_t tag,
                                     uint32_t& valueLength, uint32_t& tagBytes, uint32_t& lengthBytes)
{
    clear(tagBytes, valueLength, lengthBytes);
    uint32_t pos = 0;
    while (data != nullptr && pos < dataLength)
    {
        // Tested before decoding, because getTagLength answers 0 both for a 00 byte and for an
        // element that does not fit, and only the former can match tag 0.
        if (data[pos] == 0x00)
        {
            return tag == 0 ? data + pos : nullptr;
        }
        const uint32_t found = getTagLength(data + pos, dataLength - pos, tagBytes, valueLength, lengthBytes);
        if (found == 0)
        {
            return nullptr;
        }
        if (found == tag)
        {
            return data + pos;
        }
        pos += elementSize(tagBytes, valueLength, lengthBytes);
    }
    clear(tagBytes, valueLength, lengthBytes);
    return nullptr;
}

// Shifts the bytes in from the left: 01 02 gives 258.
uint32_t tlvIntegerValue(const unsigned char* p, uint32_t n)
{
    if (n < 1 || n > 4)
    {
        return 0;
    }
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        value = (value << 8) | p[i];
    }
    return value;
}

// Checks that the length field fits, not the value: 30 82 01 00 with avail 4 returns 4, although
// no value byte is there.
uint32_t getTlvValueOffset(const unsigned char* p, uint32_t avail)
{
    if (avail < 2)
    {
        return TLV_NOT_FOUND;
    }
    if (p[1] < 0x80)
    {
        return 2;
    }
    const uint32_t n = p[1] & 0x7F;
    if (n > kMaxLengthBytes || avail < 2 + n)
    {
        return TLV_NOT_FOUND;
    }
    return 2 + n;
}
