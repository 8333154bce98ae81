/*
 * Checks CBuffer from construction through resizing, indexing, comparing, joining and refilling,
 * and then the resize of CharArray. Most cases build a buffer from hex text with fromHex, change
 * it, and compare all its bytes with a vector from hexBytes, which does not use the parser being
 * tested. Empty buffers, null sources and sources that overlap the buffer's own storage get
 * particular attention.
 */
#include <gtest/gtest.h>

#include "BytesTestUtil.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CharArray.h"

namespace
{

// The CString argument selects the constructor that parses hex.
CBuffer fromHex(const char* text)
{
    return CBuffer(CString(text));
}

TEST(CBuffer, ConstructionForms)
{
    CBuffer byDefault;
    EXPECT_EQ(260, byDefault.GetLength());
    EXPECT_EQ(std::vector<unsigned char>(260, 0), bytesOf(byDefault));

    CBuffer none(0);
    EXPECT_EQ(0, none.GetLength());
    EXPECT_EQ(nullptr, none.GetLPBYTE());

    // A null source gives an empty buffer whatever length is claimed.
    EXPECT_EQ(0, CBuffer(nullptr, 4).GetLength());
    const unsigned char raw[] = {1, 2, 3};
    EXPECT_EQ(hexBytes("01 02 03"), bytesOf(CBuffer(raw, 3)));
    EXPECT_EQ(0, CBuffer(raw, 0).GetLength());
}

TEST(CBuffer, HexTextConstruction)
{
    // Text in parentheses is skipped; otherwise the F of "MF" would count as a digit. An odd
    // number of digits gets a leading zero, so "ABC" becomes 0A BC.
    const struct
    {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"00 A4 04 00", "00A40400"},
        {"3F00 (MF)", "3F00"},
        {"3F00 (MF) 5015", "3F005015"},
        {"ABC", "0ABC"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        CBuffer parsed = fromHex(c.text);
        EXPECT_EQ(hexBytes(c.bytes), bytesOf(parsed)) << c.text;
        CBuffer set(0);
        set.SetBuffer(CString(c.text), true);
        EXPECT_EQ(hexBytes(c.bytes), bytesOf(set)) << c.text;
    }
    CBuffer chars(0);
    // With false the characters themselves are stored, so "AB" is 41 42 and not the single byte
    // AB.
    chars.SetBuffer(CString("AB"), false);
    EXPECT_EQ(hexBytes("41 42"), bytesOf(chars));
}

TEST(CBuffer, RemoveExtraBytes)
{
    // Leading zeros go, but a buffer of nothing but zeros is kept whole, and trailing zeros are
    // not touched.
    const struct
    {
        const char* before;
        const char* after;
    } cases[] = {
        {"00 00 01 02", "01 02"},
        {"00 00 00", "00 00 00"},
        {"01 00", "01 00"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        CBuffer b = fromHex(c.before);
        b.removeExtraBytes();
        EXPECT_EQ(hexBytes(c.after), bytesOf(b)) << c.before;
    }
}

TEST(CBuffer, GetStringSpacedAndPlain)
{
    unsigned char raw[16];
    for (int i = 0; i < 16; ++i)
        raw[i] = static_cast<unsigned char>(i);
    CBuffer b(raw, 16);
    // The spaced form puts a second space after every eighth byte and nothing after the last one.
    EXPECT_STREQ("00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F", b.GetString(1));
    EXPECT_STREQ("000102030405060708090A0B0C0D0E0F", b.GetString(0));
    EXPECT_STREQ("", CBuffer(0).GetString(1));
}

TEST(CBuffer, SetLength)
{
    // Growing fills with zeros, shrinking keeps the front, and a negative length empties the
    // buffer like 0.
    const struct
    {
        const char* before;
        int length;
        const char* after;
    } cases[] = {
        {"01 02 03", 2, "01 02"}, {"01 02", 5, "01 02 00 00 00"}, {"01 02", 0, ""}, {"01 02", -3, ""},
        {"", 2, "00 00"},
    };
    for (const auto& c : cases)
    {
        CBuffer b = fromHex(c.before);
        b.SetLength(c.length);
        EXPECT_EQ(hexBytes(c.after), bytesOf(b)) << c.before << " -> " << c.length;
        EXPECT_EQ(static_cast<int>(hexBytes(c.after).size()), b.GetLength());
    }
}

TEST(CBuffer, IndexingOutOfRange)
{
    CBuffer b = fromHex("11 22 33");
    // The const reference picks the read operator, which returns FF outside the range. On the
    // plain object the operator returns a writable reference instead.
    const CBuffer& cb = b;
    EXPECT_EQ(0xFF, cb[-1]);
    EXPECT_EQ(0xFF, cb[3]);
    EXPECT_EQ(0x22, cb[1]);

    // Out of range writes land on byte 0.
    b[7] = 0x99;
    EXPECT_EQ(hexBytes("99 22 33"), bytesOf(b));

    // An empty buffer has no byte 0: the write must go nowhere harmful.
    CBuffer empty(0);
    empty[0] = 0x55;
    empty[-4] = 0x66;
    EXPECT_EQ(0, empty.GetLength());
    EXPECT_EQ(nullptr, empty.GetLPBYTE());
    EXPECT_EQ(0xFF, static_cast<const CBuffer&>(empty)[0]);
}

TEST(CBuffer, Compare)
{
    CBuffer a = fromHex("01 02");
    CBuffer same = fromHex("01 02");
    CBuffer other = fromHex("01 03");
    CBuffer longer = fromHex("01 02 03");
    CBuffer e1(0), e2(0);
    // The result is 1 for equal and 0 for different, the reverse of strcmp. Lengths must match
    // too, so a common prefix is not enough.
    EXPECT_EQ(1, a.Compare(same));
    EXPECT_EQ(0, a.Compare(other));
    EXPECT_EQ(0, a.Compare(longer));
    EXPECT_EQ(1, e1.Compare(e2));
    EXPECT_EQ(0, e1.Compare(a));
    EXPECT_EQ(0, a.Compare(e1));
}

TEST(CBuffer, AssignAppendAndJoin)
{
    CBuffer a = fromHex("01 02");
    CBuffer b = fromHex("03");
    EXPECT_EQ(hexBytes("01 02 03"), bytesOf(a + b));

    a += b;
    a += static_cast<unsigned char>(0x04);
    EXPECT_EQ(hexBytes("01 02 03 04"), bytesOf(a));

    // The source is the buffer being grown, so its bytes and length must be kept until the copy is
    // done.
    a += a;
    EXPECT_EQ(hexBytes("01 02 03 04 01 02 03 04"), bytesOf(a));

    CBuffer c(0);
    c = a;
    EXPECT_EQ(bytesOf(a), bytesOf(c));
    c = CBuffer(0);
    EXPECT_EQ(0, c.GetLength());
    c = static_cast<unsigned char>(0x7E);
    EXPECT_EQ(hexBytes("7E"), bytesOf(c));
    CBuffer& alias = c;
    // Self-assignment must not release the bytes before copying them.
    c = alias;
    EXPECT_EQ(hexBytes("7E"), bytesOf(c));
}

TEST(CBuffer, SetBufferForms)
{
    CBuffer b = fromHex("01 02 03");
    unsigned char same[] = {9, 8, 7};
    b.SetBuffer(same, 3);
    EXPECT_EQ(hexBytes("09 08 07"), bytesOf(b));
    // A null source with the current length leaves the contents alone; with another length, as
    // below, it empties the buffer.
    b.SetBuffer(nullptr, 3);
    EXPECT_EQ(hexBytes("09 08 07"), bytesOf(b));
    b.SetBuffer(nullptr, 2);
    EXPECT_EQ(0, b.GetLength());

    b.SetBuffer(4, 0xAA);
    EXPECT_EQ(hexBytes("AA AA AA AA"), bytesOf(b));
    b.SetBuffer(std::vector<unsigned char>{5, 6});
    EXPECT_EQ(hexBytes("05 06"), bytesOf(b));
    EXPECT_EQ(hexBytes("05 06"), b.GetVector());

    // A source inside the buffer's own storage survives the reallocation.
    CBuffer own = fromHex("01 02 03 04");
    // The source starts at the second byte, so bytes 02 03 must be read before the old storage
    // goes.
    own.SetBuffer(own.GetLPBYTE() + 1, 2);
    EXPECT_EQ(hexBytes("02 03"), bytesOf(own));
}

TEST(CharArray, ResizeKeepsPrefix)
{
    CharArray a;
    a.resize(3);
    // CharArray is compared through its std::vector base; new elements are zero.
    EXPECT_EQ(std::vector<unsigned char>(3, 0), static_cast<std::vector<unsigned char>&>(a));
    a[0] = 1;
    a[1] = 2;
    a[2] = 3;
    a.resize(5);
    EXPECT_EQ(hexBytes("01 02 03 00 00"), static_cast<std::vector<unsigned char>&>(a));
    a.resize(2);
    EXPECT_EQ(hexBytes("01 02"), static_cast<std::vector<unsigned char>&>(a));
    a.clear();
    EXPECT_TRUE(a.empty());
}

} // namespace
