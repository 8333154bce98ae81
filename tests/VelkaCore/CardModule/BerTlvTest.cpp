/*
 * Checks the BER-TLV search functions and auto_uncompress on small hand-made byte strings. The
 * searches fill three output arguments and return their main result directly: an offset from
 * tlvFindBERTag, the tag from getTagLength, a pointer from getValueWithTag. Much of the input is
 * cut short or lies about its lengths, since the walkers must stay within the length they are
 * given. The decompression test packs its data with zlib first and expects it back unchanged.
 */
#include "FakeReaderLayer.h"

#include "CardModule/AutoUncompress.h"
#include "CardModule/BerTlv.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace
{

TEST(BerTlvTest, FindsNestedElementsWithLongLengths)
{
    // The outer length 0120 is 288 bytes, the inner 011A is 282. The result 4 is the offset of the
    // inner element from the start of the data, and lb is 3 for 82 01 1A.
    std::vector<unsigned char> data = hexBytes("53 82 01 20 70 82 01 1A");
    data.resize(4 + 0x120, 0x00);
    data[8] = 0x30; // certificate bytes start here
    uint32_t tb = 0, vl = 0, lb = 0;
    EXPECT_EQ(tlvFindBERTag(0x53, 0x70, data.data(), static_cast<uint32_t>(data.size()), tb, vl, lb), 4u);
    EXPECT_EQ(tb, 1u);
    EXPECT_EQ(vl, 0x011Au);
    EXPECT_EQ(lb, 3u);
}

TEST(BerTlvTest, ReadsMultiByteTags)
{
    uint32_t tb = 0, vl = 0, lb = 0;
    // When the low five bits of the first byte are set, the tag goes on, and further bytes follow
    // while their top bit is set: 5F, C1 and 22 make three. 86 stands alone.
    const struct
    {
        const char* bytes;
        uint32_t tag;
        uint32_t tagBytes;
    } tags[] = {
        {"5F C1 22 00", 0x5FC122, 3}, {"7F 21 00", 0x7F21, 2}, {"9F 7F 00", 0x9F7F, 2}, {"86 00", 0x86, 1}};
    for (const auto& t : tags)
    {
        std::vector<unsigned char> b = hexBytes(t.bytes);
        EXPECT_EQ(getTagLength(b.data(), static_cast<uint32_t>(b.size()), tb, vl, lb), t.tag) << t.bytes;
        EXPECT_EQ(tb, t.tagBytes);
    }
}

TEST(BerTlvTest, WalksStopAtTheRealLength)
{
    uint32_t tb = 0, vl = 0, lb = 0;
    // First element with length 0.
    std::vector<unsigned char> empty = hexBytes("53 00 70 01 00");
    EXPECT_EQ(tlvFindBERTag(0x53, 0x70, empty.data(), 5, tb, vl, lb), TLV_NOT_FOUND);
    // An outer length that claims more than there is.
    std::vector<unsigned char> claims = hexBytes("53 82 10 00 70 01 00");
    EXPECT_EQ(tlvFindBERTag(0x53, 0x70, claims.data(), 7, tb, vl, lb), TLV_NOT_FOUND);
    // An inner element running past its container.
    std::vector<unsigned char> inner = hexBytes("53 04 71 01 00 70 05 01 02");
    // The container ends after the byte 70 at offset 5, so its length byte 05 already lies
    // outside.
    EXPECT_EQ(tlvFindBERTag(0x53, 0x70, inner.data(), 9, tb, vl, lb), TLV_NOT_FOUND);
    // Length fields of more than four bytes are refused.
    std::vector<unsigned char> wide = hexBytes("53 85 00 00 00 00 01 00");
    EXPECT_EQ(getTagLength(wide.data(), 8, tb, vl, lb), 0u);
    // A tag cut at the end of the data.
    std::vector<unsigned char> cut = hexBytes("53 02 01 00 7F");
    EXPECT_EQ(tlvFindBERNext(0x7F21, cut.data(), 5, tb, vl, lb), TLV_NOT_FOUND);
    EXPECT_EQ(tlvFindBERNext(0x53, cut.data(), 0, tb, vl, lb), TLV_NOT_FOUND);

    std::vector<unsigned char> three = hexBytes("7C 0A 53 08 70 02 AA BB 71 01 00 00");
    EXPECT_EQ(tlvFindBERTag(0x7C, 0x53, 0x71, three.data(), 12, tb, vl, lb), 8u);
}

TEST(BerTlvTest, FindsInAFlatSequenceAndAtPadding)
{
    uint32_t tb = 0, vl = 0, lb = 0;
    std::vector<unsigned char> zeros = hexBytes("00 00 00");
    EXPECT_EQ(getValueWithTag(zeros.data(), 3, 0x86, vl, tb, lb), nullptr);
    EXPECT_EQ(getValueWithTag(zeros.data(), 3, 0, vl, tb, lb), zeros.data());
    std::vector<unsigned char> key = hexBytes("06 08 2A 86 48 CE 3D 03 01 07 86 03 04 01 02");
    const unsigned char* point =
        getValueWithTag(key.data(), static_cast<uint32_t>(key.size()), 0x86, vl, tb, lb);
    // The pointer is to the tag at offset 10, not to the value, which starts two bytes further.
    ASSERT_EQ(point, key.data() + 10);
    EXPECT_EQ(vl, 3u);
    EXPECT_EQ(getValueWithTag(key.data(), 12, 0x86, vl, tb, lb), nullptr); // value cut by the length given

    std::vector<unsigned char> n = hexBytes("01 02 03");
    EXPECT_EQ(tlvIntegerValue(n.data(), 3), 0x010203u);
    EXPECT_EQ(tlvIntegerValue(n.data(), 5), 0u);
    std::vector<unsigned char> offset = hexBytes("70 82 01 00");
    // One tag byte and three length bytes put the value at 4; the 256 bytes it announces need not
    // be there. With three bytes the length field itself is cut.
    EXPECT_EQ(getTlvValueOffset(offset.data(), 4), 4u);
    EXPECT_EQ(getTlvValueOffset(offset.data(), 3), TLV_NOT_FOUND);
}

std::vector<unsigned char> deflated(const std::vector<unsigned char>& in, int windowBits)
{
    z_stream s{};
    // windowBits selects the wrapper: 15 writes a zlib stream and 31, which is 15 plus 16, a gzip
    // one.
    deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(in.size() + 64);
    s.next_in = const_cast<unsigned char*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

TEST(AutoUncompressTest, InflatesZlibAndGzipAndRefusesTheRest)
{
    std::vector<unsigned char> plain(3000);
    for (size_t i = 0; i < plain.size(); ++i)
    {
        plain[i] = static_cast<unsigned char>(i * 7 % 251);
    }
    for (int bits : {15, 31})
    {
        std::vector<unsigned char> packed = deflated(plain, bits);
        std::vector<unsigned char> out(4096);
        // Goes in as the capacity and comes out as the size produced; after the failure on the
        // small buffer it still holds 1000.
        size_t n = out.size();
        ASSERT_EQ(auto_uncompress(out.data(), &n, packed.data(), packed.size()), Z_OK);
        out.resize(n);
        EXPECT_EQ(out, plain);

        std::vector<unsigned char> small(1000);
        n = small.size();
        EXPECT_NE(auto_uncompress(small.data(), &n, packed.data(), packed.size()), Z_OK);
        EXPECT_EQ(n, 1000u);
        n = out.size();
        EXPECT_EQ(auto_uncompress(out.data(), &n, packed.data(), packed.size() / 2), Z_DATA_ERROR);
    }
    // DER begins with 30 82, which fits neither a zlib nor a gzip header.
    std::vector<unsigned char> der = hexBytes("30 82 01 0A 02 82 01 01 00");
    std::vector<unsigned char> out(4096);
    size_t n = out.size();
    EXPECT_NE(auto_uncompress(out.data(), &n, der.data(), der.size()), Z_OK);
}

} // namespace
