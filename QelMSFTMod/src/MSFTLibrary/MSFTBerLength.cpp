/*
 * Measures BER elements without interpreting their values. Both public functions check their
 * pointers and pass on to elementSize or lengthField, which call each other to walk contents of
 * indefinite length. Bounds are tested by subtracting from the bytes left, so oversized lengths
 * cannot wrap a sum. Errors leave through fail as exceptions, so a size returned by Asn1Length
 * fits in the available bytes.
 */
#include "MSFTLibrary/MSFTBerLength.h"

#include <cstdint>

namespace
{

const unsigned int kTagNumberBits = 25;
const unsigned int kLongestLength = 4;
// Nested elements of indefinite length deeper than this are not walked.
const unsigned int kDeepest = 64;

[[noreturn]] void fail()
{
    throw MSFT_BER_ERROR;
}

unsigned int tagSize(const unsigned char* p, unsigned int available)
{
    if (available == 0)
        fail();
    if ((p[0] & 0x1F) != 0x1F)
        return 1;
    // The number serves only to limit the tag's length; the result is the byte count, so 5F C1 02
    // gives 3.
    uint32_t number = 0;
    for (unsigned int at = 1;; ++at)
    {
        if (at >= available)
            fail();
        // Tested before the shift: with at most 25 bits in use, seven more still fit in 32.
        if ((number >> kTagNumberBits) != 0)
            fail();
        number = (number << 7) | (p[at] & 0x7F);
        if ((p[at] & 0x80) == 0)
            return at + 1;
    }
}

unsigned int elementSize(const unsigned char* p, unsigned int available, unsigned int depth);

unsigned int lengthField(const unsigned char* p, unsigned int available, unsigned int* value,
                         short* indefinite, unsigned int depth)
{
    if (available == 0)
        fail();
    if (indefinite != nullptr)
        *indefinite = 0;
    const unsigned char first = p[0];
    if (first < 0x80)
    {
        *value = first;
        return 1;
    }
    if (first == 0x80)
    {
        // Each nested indefinite element adds a level of recursion, so this bounds the stack that
        // input can use.
        if (depth >= kDeepest)
            fail();
        if (indefinite != nullptr)
            *indefinite = 1;
        // The nested elements up to the two end-of-contents bytes.
        unsigned int at = 1;
        while (true)
        {
            // elementSize never reports more than it was given, so at cannot pass available and
            // the subtraction cannot wrap.
            if (available - at < 2)
                fail();
            if (p[at] == 0x00 && p[at + 1] == 0x00)
                break;
            // For 80 04 01 AA 00 00, at moves from 1 to 4, where the end marker stands, and the
            // value length is 3.
            at += elementSize(p + at, available - at, depth + 1);
        }
        *value = at - 1;
        return 1;
    }
    const unsigned int bytes = first & 0x7F;
    if (bytes > kLongestLength)
        fail();
    if (available - 1 < bytes)
        fail();
    uint32_t length = 0;
    for (unsigned int i = 1; i <= bytes; ++i)
        length = (length << 8) | p[i];
    *value = length;
    return bytes + 1;
}

unsigned int elementSize(const unsigned char* p, unsigned int available, unsigned int depth)
{
    const unsigned int tag = tagSize(p, available);
    unsigned int value = 0;
    short indefinite = 0;
    const unsigned int field = lengthField(p + tag, available - tag, &value, &indefinite, depth);
    const unsigned int header = tag + field;
    const unsigned int trailer = indefinite ? 2 : 0;
    // For 30 80 04 01 AA 00 00 the header is 2, the value 3 and the trailer 2, which makes 7
    // bytes.
    if (value > available - header || trailer > available - header - value)
        fail();
    return header + value + trailer;
}

} // namespace

unsigned int Asn1Length(const unsigned char* p, unsigned int available)
{
    if (p == nullptr)
        fail();
    return elementSize(p, available, 0);
}

unsigned int ExtractLength(const unsigned char* p, unsigned int available, unsigned int* value,
                           short* indefinite)
{
    if (p == nullptr || value == nullptr)
        fail();
    return lengthField(p, available, value, indefinite, 0);
}
