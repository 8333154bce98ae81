/*
 * Checks the byte layout that CAPDUCommand builds for each APDU case and how it reads Lc, Le and
 * data back from those bytes, then the status and data handling of CAPDUResponse. A table of
 * encodings drives the main test; the others edit, copy or convert single objects. Both classes
 * are compared through bytesOf, so the expectations cover the whole buffer and its length, not
 * just the accessors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BytesTestUtil.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"

namespace
{

const unsigned int NONE = CAPDUCommand::NONE;

// Counts up from 1 and wraps at 256, so element 255 is 0. Shifted or missing data therefore shows
// up in a comparison, which a constant fill would hide.
std::vector<unsigned char> filler(unsigned int count)
{
    std::vector<unsigned char> data(count);
    for (unsigned int i = 0; i < count; ++i)
        data[i] = static_cast<unsigned char>(i + 1);
    return data;
}

// One row of the encoding table. The expected bytes are head, then filler(lc), then tail; lc is
// the real number of data bytes, while getLc is what the accessor reports, NONE when the command
// has no data field.
struct Encoding
{
    const char* name;
    CAPDUCommand command;
    std::string head; // bytes before the data
    unsigned int lc;  // data bytes that follow the head (filler)
    std::string tail; // bytes after the data
    int apduCase;
    bool extended;
    unsigned int getLc;
    unsigned int getLe;
};

// Rows sit on the limits where the form changes. Lc 255 fits one byte (FF), while Lc 256 needs the
// extended form 00 01 00. Le 256 makes a case 2 command extended, but a case 4 command with short
// data stays short and writes Le as 00, which then reads back as 0.
std::vector<Encoding> encodings()
{
    // The commands are given raw pointers into these vectors, so the vectors must live until the
    // whole table is built.
    std::vector<unsigned char> d3 = filler(3), d255 = filler(255), d256 = filler(256);
    return {
        {"default", CAPDUCommand(), "00 00 00 00 00", 0, "", 0, false, NONE, 0},
        {"case 1", CAPDUCommand(0x80, 0x10, 0x01, 0x02), "80 10 01 02 00", 0, "", 1, false, NONE, 0},
        {"case 2 Le 0", CAPDUCommand(0, 0xB0, 0, 0, 0u, false), "00 B0 00 00 00", 0, "", 2, false, NONE, 0},
        {"case 2 Le 255", CAPDUCommand(0, 0xB0, 0, 0, 255u, false), "00 B0 00 00 FF", 0, "", 2, false, NONE,
         255},
        {"case 2 Le 256", CAPDUCommand(0, 0xB0, 0, 0, 256u, false), "00 B0 00 00 00 01 00", 0, "", 2, true,
         NONE, 256},
        {"case 2 forced", CAPDUCommand(0, 0xB0, 0, 0, 16u, true), "00 B0 00 00 00 00 10", 0, "", 2, true,
         NONE, 16},
        {"case 2 Le 65535", CAPDUCommand(0, 0xB0, 0, 0, 65535u, false), "00 B0 00 00 00 FF FF", 0, "", 2,
         true, NONE, 65535},
        {"case 3 Lc 3", CAPDUCommand(0, 0xD6, 0, 0, 3u, d3.data()), "00 D6 00 00 03", 3, "", 3, false, 3,
         NONE},
        {"case 3 Lc 255", CAPDUCommand(0, 0xD6, 0, 0, 255u, d255.data()), "00 D6 00 00 FF", 255, "", 3, false,
         255, NONE},
        {"case 3 Lc 256", CAPDUCommand(0, 0xD6, 0, 0, 256u, d256.data()), "00 D6 00 00 00 01 00", 256, "", 3,
         true, 256, NONE},
        {"case 4 Le 0", CAPDUCommand(0, 0x88, 0, 0, 3u, d3.data(), 0u), "00 88 00 00 03", 3, "00", 4, false,
         3, 0},
        {"case 4 Le 256 short", CAPDUCommand(0, 0x88, 0, 0, 3u, d3.data(), 256u), "00 88 00 00 03", 3, "00",
         4, false, 3, 0},
        {"case 4 Le 255", CAPDUCommand(0, 0x88, 0, 0, 255u, d255.data(), 255u), "00 88 00 00 FF", 255, "FF",
         4, false, 255, 255},
        {"case 4 forced", CAPDUCommand(0, 0x88, 0, 0, 3u, d3.data(), 0u, true), "00 88 00 00 00 00 03", 3,
         "00 00", 4, true, 3, 0},
        {"case 4 forced Le 256", CAPDUCommand(0, 0x88, 0, 0, 3u, d3.data(), 0x100u, true),
         "00 88 00 00 00 00 03", 3, "01 00", 4, true, 3, 0x100},
        {"case 4 not forced", CAPDUCommand(0, 0x88, 0, 0, 3u, d3.data(), 0u, false), "00 88 00 00 03", 3,
         "00", 4, false, 3, 0},
        {"case 4 Lc 256", CAPDUCommand(0, 0x88, 0, 0, 256u, d256.data(), 0x1234u), "00 88 00 00 00 01 00",
         256, "12 34", 4, true, 256, 0x1234},
    };
}

TEST(CAPDUCommand, CaseEncodings)
{
    for (const Encoding& e : encodings())
    {
        std::vector<unsigned char> expected = hexBytes(e.head);
        // The offset is taken before the data is appended: 5 for a short head, 7 for an extended
        // one with its three length bytes.
        const size_t dataOffset = expected.size();
        const std::vector<unsigned char> data = filler(e.lc);
        expected.insert(expected.end(), data.begin(), data.end());
        const std::vector<unsigned char> tail = hexBytes(e.tail);
        expected.insert(expected.end(), tail.begin(), tail.end());

        EXPECT_EQ(expected, bytesOf(e.command)) << e.name;
        EXPECT_EQ(e.apduCase, e.command.GetCase()) << e.name;
        EXPECT_EQ(e.extended, e.command.IsExtented()) << e.name;
        EXPECT_EQ(e.getLc, e.command.GetLc()) << e.name;
        EXPECT_EQ(e.getLe, e.command.GetLe()) << e.name;
        if (e.lc > 0)
        {
            // GetData must point into the command's own buffer, right behind the head, and not at
            // a separate copy.
            EXPECT_EQ(e.command.GetLPBYTE() + dataOffset, e.command.GetData()) << e.name;
        }
        else if (e.getLc == NONE)
        {
            EXPECT_EQ(nullptr, e.command.GetData()) << e.name;
        }
        EXPECT_STREQ("", e.command.GetCmdName()) << e.name;
    }
}

TEST(CAPDUCommand, HeaderAccessors)
{
    CAPDUCommand c(0x80, 0xCA, 0x9F, 0x7F, 0x2Du, false);
    EXPECT_EQ(0x80u, c.GetCLA());
    EXPECT_EQ(0xCAu, c.GetINS());
    EXPECT_EQ(0x9Fu, c.GetP1());
    EXPECT_EQ(0x7Fu, c.GetP2());
    c.SetCLA(0x0C);
    EXPECT_EQ(0x0Cu, c.GetCLA());
    // This value is not accepted as a class byte, so the earlier 0C stays.
    c.SetCLA(0xFFFFFFFF);
    EXPECT_EQ(0x0Cu, c.GetCLA());

    CAPDUCommand empty(c);
    empty.Empty();
    EXPECT_EQ(NONE, empty.GetCLA());
    EXPECT_EQ(NONE, empty.GetP2());
    EXPECT_EQ(NONE, empty.GetLe());
    // With no header left there is no byte to set, and the call must not make the buffer grow.
    empty.SetCLA(0x00);
    EXPECT_EQ(0, empty.GetLength());
}

TEST(CAPDUCommand, RewritingLcAndLe)
{
    CAPDUCommand shortLe(0, 0xB0, 0, 0, 0u, false);
    // SetLe keeps the form the command already has: one byte here, but 00 00 20 in the extended
    // command below, even though 0x20 would fit the short form.
    shortLe.SetLe(0x20);
    EXPECT_EQ(hexBytes("00 B0 00 00 20"), bytesOf(shortLe));

    CAPDUCommand extLe(0, 0xB0, 0, 0, 0x1234u, true);
    extLe.SetLe(0x20);
    EXPECT_EQ(hexBytes("00 B0 00 00 00 00 20"), bytesOf(extLe));

    unsigned char data[] = {1, 2, 3, 4};
    CAPDUCommand c3(0, 0xD6, 0, 0, 4u, data);
    c3.SetLc(2);
    EXPECT_EQ(hexBytes("00 D6 00 00 02 01 02 03 04"), bytesOf(c3)) << "the data and length stay";
    EXPECT_EQ(2u, c3.GetLc());
    // Lc 2 puts the end of the data at offset 5 + 2 = 7, where the old third data byte 03 still
    // stands.
    EXPECT_EQ(3u, c3.GetLe()) << "the byte after the shortened data reads as Le";

    std::vector<unsigned char> big = filler(300);
    CAPDUCommand c3x(0, 0xD6, 0, 0, 300u, big.data());
    // 300 data bytes force the extended form, so Lc occupies offsets 4 to 6 as 00 and two bytes,
    // high byte first.
    c3x.SetLc(0x0102);
    EXPECT_EQ(hexBytes("00 01 02"), std::vector<unsigned char>(c3x.GetLPBYTE() + 4, c3x.GetLPBYTE() + 7));
}

// SetLc accepts a length that the buffer cannot hold. GetLc still returns the number as written,
// while GetLe and GetData must notice that their bytes are not there.
TEST(CAPDUCommand, LcBeyondTheBytesReadsAsNone)
{
    unsigned char data[] = {1, 2, 3};
    const struct
    {
        const char* name;
        CAPDUCommand command;
        unsigned int lc;
    } cases[] = {
        {"short case 3", CAPDUCommand(0, 0xD6, 0, 0, 3u, data), 200},
        {"short case 4", CAPDUCommand(0, 0x88, 0, 0, 3u, data, 0u), 4},
        {"extended case 4", CAPDUCommand(0, 0x88, 0, 0, 3u, data, 0u, true), 0xFFFF},
        {"extended case 4, Le cut", CAPDUCommand(0, 0x88, 0, 0, 3u, data, 0u, true), 4},
    };
    // With Lc 4 the data swallows the first Le byte. The short case 4 command has 5 + 3 + 1 = 9
    // bytes and nothing after offset 9; the extended one has 12 bytes and one left after offset
    // 11, too few for a two-byte Le.
    for (const auto& c : cases)
    {
        CAPDUCommand command(c.command);
        command.SetLc(c.lc);
        EXPECT_EQ(c.lc, command.GetLc()) << c.name;
        EXPECT_EQ(NONE, command.GetLe()) << c.name;
        // Four bytes do exist behind the head in the Lc 4 rows, so a null data pointer is expected
        // just for the larger values.
        if (c.lc > 4)
        {
            EXPECT_EQ(nullptr, command.GetData()) << c.name;
        }
    }
}

TEST(CAPDUCommand, NamesCopiesAndCastToCase3)
{
    // The vector behind data() is gone after this statement, so the command has to take its own
    // copy of the bytes.
    CAPDUCommand c(0, 0xA4, 0x04, 0x00, 2u, hexBytes("3F 00").data(), 0u);
    // 255 characters is the longest name accepted; one more leaves the previous name in place.
    std::string longest(255, 'n');
    c.SetCmdName(longest.c_str());
    EXPECT_EQ(longest, c.GetCmdName());
    c.SetCmdName(std::string(256, 'x').c_str());
    EXPECT_EQ(longest, c.GetCmdName()) << "a name too long is ignored";
    c.SetCmdName("SELECT FILE");
    EXPECT_STREQ("SELECT FILE", c.GetCmdName());

    CAPDUCommand copy(c);
    CAPDUCommand assigned;
    assigned = c;
    CAPDUCommand copied;
    copied.CopyObject(c);
    for (const CAPDUCommand* other : {&copy, &assigned, &copied})
    {
        EXPECT_EQ(bytesOf(c), bytesOf(*other));
        EXPECT_STREQ("SELECT FILE", other->GetCmdName());
        EXPECT_EQ(4, other->GetCase());
        EXPECT_FALSE(other->IsExtented());
    }

    CAPDUCommand case3;
    // The cast drops the trailing Le byte and keeps header, Lc, data and name.
    ASSERT_TRUE(c.CastToCase3(case3));
    EXPECT_EQ(hexBytes("00 A4 04 00 02 3F 00"), bytesOf(case3));
    EXPECT_EQ(3, case3.GetCase());
    EXPECT_STREQ("SELECT FILE", case3.GetCmdName());

    // A forced extended case 4 with a short body comes back short.
    CAPDUCommand forced(0, 0x88, 0, 0, 2u, hexBytes("AA BB").data(), 0u, true);
    // case3 is used again here, so the cast must replace its old contents completely. The two-byte
    // body fits a one-byte Lc, so the length field shrinks from 00 00 02 to 02.
    ASSERT_TRUE(forced.CastToCase3(case3));
    EXPECT_EQ(hexBytes("00 88 00 00 02 AA BB"), bytesOf(case3));
    EXPECT_FALSE(case3.IsExtented());

    CAPDUCommand case2(0, 0xB0, 0, 0, 0u, false);
    // A case 2 command has no data to keep, so the cast refuses and the target must stay exactly
    // as it was.
    CAPDUCommand untouched(0x80, 0x01, 0x02, 0x03);
    EXPECT_FALSE(case2.CastToCase3(untouched));
    EXPECT_EQ(hexBytes("80 01 02 03 00"), bytesOf(untouched));
}

TEST(CAPDUResponse, StatusAndData)
{
    CAPDUResponse byDefault;
    EXPECT_EQ(0ul, byDefault.GetStatus());
    // Without a data argument the response starts with 260 zero bytes, so GetLength does not tell
    // how much was received until data is set.
    EXPECT_EQ(std::vector<unsigned char>(260, 0), bytesOf(byDefault));

    CAPDUResponse notFound(0x6A82);
    EXPECT_EQ(0x6A, notFound.GetSW1());
    EXPECT_EQ(0x82, notFound.GetSW2());
    EXPECT_EQ(260, notFound.GetLength());

    unsigned char data[] = {1, 2};
    CAPDUResponse withData(0x9000, data, 2);
    CAPDUResponse otherData(0x9000, nullptr, 0);
    EXPECT_EQ(0, otherData.GetLength());
    EXPECT_TRUE(withData == otherData) << "only the status is compared";
    EXPECT_FALSE(withData == notFound);

    CAPDUResponse copy(withData);
    EXPECT_EQ(0x9000ul, copy.GetStatus());
    EXPECT_EQ(hexBytes("01 02"), bytesOf(copy));
    CAPDUResponse assigned;
    assigned = notFound;
    EXPECT_EQ(0x6A82ul, assigned.GetStatus());
    assigned.CopyObject(withData);
    EXPECT_EQ(hexBytes("01 02"), bytesOf(assigned));
    assigned.SetStatus(0x6300);
    EXPECT_EQ(0x63, assigned.GetSW1());
}

// The return value counts the non-empty blocks added so far, not bytes: after blocks of 2 and 1
// bytes it is 2 while the length is 3. An empty block changes neither.
TEST(CAPDUResponse, AddData)
{
    unsigned char first[] = {1, 2};
    unsigned char more[] = {3};
    CAPDUResponse r(0x9000, nullptr, 0);
    EXPECT_EQ(0, r.AddData(nullptr, 0));
    EXPECT_EQ(0, r.GetLength());
    EXPECT_EQ(1, r.AddData(first, 2));
    EXPECT_EQ(2, r.AddData(more, 1));
    EXPECT_EQ(hexBytes("01 02 03"), bytesOf(r));
    EXPECT_EQ(2, r.AddData(nullptr, 0));
    EXPECT_EQ(3, r.GetLength());
}

} // namespace
