/*
 * Builds and strips PKCS#1 v1.5 blocks laid out as 00, type, fill, 00, data. insert writes the
 * type given at construction, while both removal methods share removeBlock, which reads the type
 * from the block itself and differs only in whether type 2 is let through. Random fill comes from
 * a StackRandom made for that one call.
 */
#include "Toolbox/crypto/pad/Pkcs1Padder.h"

#include "Toolbox/crypto/random/StackRandom.h"

namespace Algos
{

Pkcs1Padder::Pkcs1Padder(char blockType) : m_blockType(blockType) {}

Pkcs1Padder::Pkcs1Padder(const Pkcs1Padder& other) : Padder(other), m_blockType(other.m_blockType) {}

Pkcs1Padder& Pkcs1Padder::operator=(const Pkcs1Padder& other)
{
    m_blockType = other.m_blockType;
    return *this;
}

Pkcs1Padder::~Pkcs1Padder() {}

long Pkcs1Padder::insert(const ByteArray& data, ByteArray& out, long length)
{
    const long dataLength = data.getLength();
    // Three fixed bytes plus at least eight of fill make 11: a length of 128 takes at most 117
    // data bytes, and 20 data bytes get 105 of fill.
    if (dataLength + 11 > length)
        throw Padder::CInvalidDataSize();

    out.empty();
    // For any other type the caller gets 0 and an emptied out, not an exception.
    if (m_blockType != 1 && m_blockType != 2)
        return 0;

    const long psLength = length - dataLength - 3;
    out.setSize(length);
    out << (unsigned char)0x00 << (unsigned char)m_blockType;
    if (m_blockType == 1)
    {
        out.insertData((unsigned char)0xFF, psLength);
    }
    else
    {
        StackRandom rng;
        rng.mix();
        for (long i = 0; i < psLength; ++i)
        {
            unsigned char b;
            // removeBlock takes the first zero after the type as the separator, so a zero in the
            // fill would cut it short and must be redrawn.
            do
            {
                b = rng.getByte();
            } while (b == 0x00);
            out << b;
        }
    }
    out << (unsigned char)0x00;
    out.insertData(data.getData(), dataLength);
    return out.getLength();
}

long Pkcs1Padder::remove(const ByteArray& block, ByteArray& out)
{
    return removeBlock(block, out, true);
}

long Pkcs1Padder::removeSignatureBlock(const ByteArray& block, ByteArray& out) const
{
    return removeBlock(block, out, false);
}

long Pkcs1Padder::removeBlock(const ByteArray& block, ByteArray& out, bool acceptType2) const
{
    const long n = block.getLength();
    const unsigned char* p = block.getData();
    if (n < 10)
        throw Padder::CInvalidDataValue();

    // The raw RSA result is minimal big-endian, so the leading 0x00 may be gone.
    long i = 0;
    if (p[0] == 0x00)
        ++i;
    const unsigned char type = p[i++];
    // This is 2 with the leading zero present and 1 without it, so the fill length measured below
    // is the same either way.
    const long psStart = i;
    if (type == 1)
    {
        while (i < n && p[i] == 0xFF)
            ++i;
        if (i >= n || p[i] != 0x00)
            throw Padder::CInvalidDataValue();
    }
    else if (type == 2 && acceptType2)
    {
        while (i < n && p[i] != 0x00)
            ++i;
        if (i >= n)
            throw Padder::CInvalidDataValue();
    }
    else
    {
        throw Padder::CInvalidDataValue();
    }
    if (i - psStart < 8)
        throw Padder::CInvalidDataValue();

    ++i; // separator
    out.empty();
    // A separator in the last position leaves n - i at 0, which is a valid block with empty data.
    out.insertData(p + i, n - i);
    return out.getLength();
}

} // namespace Algos
