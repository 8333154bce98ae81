/*
 * Checks, byte for byte, the smart card commands that CISOCmdBuilder and the static ICmdBuilder
 * factories produce. A table pairs a call on the builder with the bytes, name and case number it
 * must give, and one test runs that table under two class bytes. The class byte is kept out of the
 * table because it comes from the builder's state and not from the arguments of the call. Separate
 * tests cover changing that state, data too long for a one-byte length, and the factories called
 * directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BytesTestUtil.h"
#include "Toolbox/CISOCmdBuilder.h"

namespace
{

// One row of the table: a call to make on a builder and what the resulting command must look like.
// The call is stored as a function, so the same row can be replayed on builders with different
// class bytes.
struct BuilderCase
{
    const char* what;
    std::function<CAPDUCommand(CISOCmdBuilder&)> build;
    // Hex text of everything after the class byte: INS, P1, P2, then the length and data bytes.
    // The test puts the class byte in front before comparing.
    const char* bytesAfterCla;
    const char* name;
    // ISO 7816 command case: 1 has neither data nor Le, 2 has Le only, 3 has data only, 4 has
    // both.
    int apduCase;
};

// The same four bytes as the hex text "31 32 33 34", so the text and byte overloads can be held to
// the same expected output.
unsigned char pin[] = {0x31, 0x32, 0x33, 0x34};

// Builds the rows afresh on each call. Where a method takes either hex text or raw bytes, both
// forms have rows, because they differ in detail: with false as first argument, Verify turns
// reference 0x81 into 0x01 for text but leaves it at 0x81 for bytes.
std::vector<BuilderCase> builderCases()
{
    // Hex text may be grouped freely, and a part in parentheses is skipped: "01 (key) 02" gives 01
    // 02. Commands without data still end in a 00 byte. An Le above 255 takes three bytes, so
    // 0x0400 becomes 00 04 00, but SelectFile keeps only the low byte, so 0x0112 becomes 12. A
    // file identifier is sent as two bytes, 0x0F as 00 0F, while identifier 0 means no data. With
    // zero bytes ChangeReferenceData stays case 3, whereas ResetRetryCounter drops to case 1.
    return {
        {"Verify text", [](CISOCmdBuilder& b) { return b.Verify(true, 0x81, CString("31 32 33 34")); },
         "20 00 81 04 31 32 33 34", "VERIFY", 3},
        {"Verify text empty", [](CISOCmdBuilder& b) { return b.Verify(true, 0x81, CString("")); },
         "20 00 81 00", "VERIFY", 1},
        {"Verify text masks the reference",
         [](CISOCmdBuilder& b) { return b.Verify(false, 0x81, CString("31")); }, "20 00 01 01 31", "VERIFY",
         3},
        {"Verify bytes keeps the reference", [](CISOCmdBuilder& b) { return b.Verify(false, 0x81, pin, 4); },
         "20 00 81 04 31 32 33 34", "VERIFY", 3},
        {"Verify bytes none", [](CISOCmdBuilder& b) { return b.Verify(true, 0x01, nullptr, 4); },
         "20 00 81 00", "VERIFY", 1},
        {"ChangeReferenceData text",
         [](CISOCmdBuilder& b) { return b.ChangeReferenceData(0x00, 0x81, CString("3132 3334")); },
         "24 00 81 04 31 32 33 34", "CHANGE REFERENCE DATA", 3},
        {"ChangeReferenceData bytes",
         [](CISOCmdBuilder& b) { return b.ChangeReferenceData(0x01, 0x81, 2, pin); }, "24 01 81 02 31 32",
         "CHANGE REFERENCE DATA", 3},
        {"ChangeReferenceData no bytes",
         [](CISOCmdBuilder& b) { return b.ChangeReferenceData(0x01, 0x81, 0, nullptr); }, "24 01 81 00",
         "CHANGE REFERENCE DATA", 3},
        {"ExternalAuthenticate",
         [](CISOCmdBuilder& b) { return b.ExternalAuthenticate(0x00, 0x01, CString("AB CD")); },
         "82 00 01 02 AB CD", "EXTERNAL AUTHENTICATE", 3},
        {"ExternalAuthenticate empty",
         [](CISOCmdBuilder& b) { return b.ExternalAuthenticate(0x00, 0x01, CString()); }, "82 00 01 00",
         "EXTERNAL AUTHENTICATE", 1},
        {"InternalAuthenticate",
         [](CISOCmdBuilder& b) { return b.InternalAuthenticate(0x00, 0x02, CString("0102"), 0x80); },
         "88 00 02 02 01 02 80", "INTERNAL AUTHENTICATE", 4},
        {"PutData", [](CISOCmdBuilder& b) { return b.PutData(0x01, 0x02, CString("FF")); }, "DA 01 02 01 FF",
         "PUT DATA", 3},
        {"GetData", [](CISOCmdBuilder& b) { return b.GetData(0x9F, 0x7F, 0x2D); }, "CA 9F 7F 2D", "GET DATA",
         2},
        {"UpdateRecord", [](CISOCmdBuilder& b) { return b.UpdateRecord(0x01, 0x04, CString("AA")); },
         "DC 01 04 01 AA", "UPDATE RECORD", 3},
        {"AppendRecord", [](CISOCmdBuilder& b) { return b.AppendRecord(0x08, CString("AA BB")); },
         "E2 00 08 02 AA BB", "APPEND RECORD", 3},
        {"ReadRecord", [](CISOCmdBuilder& b) { return b.ReadRecord(0x01, 0x04, 0); }, "B2 01 04 00",
         "READ RECORD", 2},
        {"DeleteRecord", [](CISOCmdBuilder& b) { return b.DeleteRecord(0x02, 0x04); }, "32 02 04 00",
         "DELETE RECORD", 2},
        {"UpdateBinary", [](CISOCmdBuilder& b) { return b.UpdateBinary(0x00, 0x10, CString("01 02 03")); },
         "D6 00 10 03 01 02 03", "UPDATE BINARY", 3},
        {"ReadBinary", [](CISOCmdBuilder& b) { return b.ReadBinary(0x00, 0x10, 0xF0); }, "B0 00 10 F0",
         "READ BINARY", 2},
        {"ReadBinary extended", [](CISOCmdBuilder& b) { return b.ReadBinary(0x00, 0x00, 0x0400); },
         "B0 00 00 00 04 00", "READ BINARY", 2},
        {"CreateFile", [](CISOCmdBuilder& b) { return b.CreateFile(0x00, 0x00, CString("62 00")); },
         "E0 00 00 02 62 00", "CREATE FILE", 3},
        {"DeleteFile", [](CISOCmdBuilder& b) { return b.DeleteFile(0x02, 0x00, CString("5015")); },
         "E4 02 00 02 50 15", "DELETE FILE", 3},
        {"GetChallenge", [](CISOCmdBuilder& b) { return b.GetChallenge(8); }, "84 00 00 08", "GET CHALLENGE",
         2},
        {"GetResponse", [](CISOCmdBuilder& b) { return b.GetResponse(0x10); }, "C0 00 00 10", "GET RESPONSE",
         2},
        {"GetResponse 256", [](CISOCmdBuilder& b) { return b.GetResponse(0x100); }, "C0 00 00 00 01 00",
         "GET RESPONSE", 2},
        {"SelectFile AID",
         [](CISOCmdBuilder& b) { return b.SelectFile(0x04, 0x00, CString("A0 00 00 03 08"), 0); },
         "A4 04 00 05 A0 00 00 03 08 00", "SELECT FILE", 4},
        {"SelectFile empty text", [](CISOCmdBuilder& b) { return b.SelectFile(0x00, 0x0C, CString(""), 0); },
         "A4 00 0C 00", "SELECT FILE", 2},
        {"SelectFile identifier", [](CISOCmdBuilder& b) { return b.SelectFile(0x00, 0x0C, 0x3F00u, 0); },
         "A4 00 0C 02 3F 00 00", "SELECT FILE", 4},
        {"SelectFile small identifier",
         [](CISOCmdBuilder& b) { return b.SelectFile(0x00, 0x0C, 0x0Fu, 0x20); }, "A4 00 0C 02 00 0F 20",
         "SELECT FILE", 4},
        {"SelectFile identifier 0", [](CISOCmdBuilder& b) { return b.SelectFile(0x00, 0x0C, 0u, 0); },
         "A4 00 0C 00", "SELECT FILE", 2},
        {"SelectFile Le low byte",
         [](CISOCmdBuilder& b) { return b.SelectFile(0x00, 0x00, 0x3F00u, 0x0112); }, "A4 00 00 02 3F 00 12",
         "SELECT FILE", 4},
        {"SelectFileNoResponse",
         [](CISOCmdBuilder& b) { return b.SelectFileNoResponse(0x08, 0x0C, CString("3F00 5015")); },
         "A4 08 0C 04 3F 00 50 15", "SELECT FILE", 3},
        {"SelectFileNoResponse empty",
         [](CISOCmdBuilder& b) { return b.SelectFileNoResponse(0x00, 0x0C, CString()); }, "A4 00 0C 00",
         "SELECT FILE", 1},
        {"ResetRetryCounter text",
         [](CISOCmdBuilder& b) { return b.ResetRetryCounter(0x00, 0x81, CString("3132 3334")); },
         "2C 00 81 04 31 32 33 34", "RESET RETRY COUNTER", 3},
        {"ResetRetryCounter bytes", [](CISOCmdBuilder& b) { return b.ResetRetryCounter(0x03, 0x81, 4, pin); },
         "2C 03 81 04 31 32 33 34", "RESET RETRY COUNTER", 3},
        {"ResetRetryCounter no bytes",
         [](CISOCmdBuilder& b) { return b.ResetRetryCounter(0x03, 0x81, 0, pin); }, "2C 03 81 00",
         "RESET RETRY COUNTER", 1},
        {"GenerateRSAKeyPair", [](CISOCmdBuilder& b) { return b.GenerateRSAKeyPair(CString("01 (key) 02")); },
         "46 00 00 02 01 02", "GENERATE RSA KEY PAIR", 3},
        {"ReadComponent", [](CISOCmdBuilder& b) { return b.ReadComponent(0x01, 0x02, 0x80); }, "B4 01 02 80",
         "READ COMPONENT", 2},
        {"PutKey", [](CISOCmdBuilder& b) { return b.PutKey(0x01, 0x81, CString("DE AD")); },
         "D8 01 81 02 DE AD", "PUT KEY", 3},
        {"ManageSecurityEnvironment",
         [](CISOCmdBuilder& b) { return b.ManageSecurityEnvironment(0x41, 0xB6, CString("84 01 81")); },
         "22 41 B6 03 84 01 81", "MANAGE SECURITY ENVIRONNEMENT", 3},
    };
}

// Runs the whole table once per class byte, so a method that ignored the builder's class and wrote
// a fixed one would fail in one of the two rounds.
TEST(CISOCmdBuilder, EveryBuilderWithEitherClass)
{
    for (unsigned char cla : {0x00, 0x80})
    {
        CISOCmdBuilder builder(cla);
        // Stops here on a mismatch, since each expected command below starts with this byte.
        ASSERT_EQ(cla, builder.GetDefaultClassId());
        for (const BuilderCase& c : builderCases())
        {
            const CAPDUCommand command = c.build(builder);
            // The expected command is the class byte followed by the row's bytes. For
            // GetChallenge(8) under 0x80 that is 80 84 00 00 08.
            std::vector<unsigned char> expected{cla};
            const std::vector<unsigned char> rest = hexBytes(c.bytesAfterCla);
            expected.insert(expected.end(), rest.begin(), rest.end());
            // The class is printed through int because an unsigned char would be streamed as a raw
            // character.
            EXPECT_EQ(expected, bytesOf(command)) << c.what << " CLA " << int(cla);
            EXPECT_STREQ(c.name, command.GetCmdName()) << c.what;
            EXPECT_EQ(c.apduCase, command.GetCase()) << c.what;
        }
    }
}

// A default-constructed builder uses class 0x00. The setter takes effect on commands built after
// it, here GetChallenge with 0x0C.
TEST(CISOCmdBuilder, ClassByteCanChange)
{
    CISOCmdBuilder builder;
    EXPECT_EQ(0x00, builder.GetDefaultClassId());
    builder.SetDefaultClassId(0x0C);
    EXPECT_EQ(0x0Cu, builder.GetChallenge(8).GetCLA());
}

// Both forms of ResizeBinary return a command that carries nothing of the call: five zero bytes,
// case 0 and an empty name. Even the builder's class 0x80 does not appear, which is why these
// calls are not rows of the table.
TEST(CISOCmdBuilder, ResizeBinaryIsADefaultCommand)
{
    CISOCmdBuilder builder(0x80);
    for (const CAPDUCommand& c : {builder.ResizeBinary(10), builder.ResizeBinary(10, 0x5015)})
    {
        EXPECT_EQ(hexBytes("00 00 00 00 00"), bytesOf(c));
        EXPECT_EQ(0, c.GetCase());
        EXPECT_STREQ("", c.GetCmdName());
    }
}

// Data of more than 255 bytes does not fit a one-byte Lc, so the command must switch to the
// extended form by itself, without the caller asking for it.
TEST(CISOCmdBuilder, LongDataUsesExtendedLength)
{
    CISOCmdBuilder builder;
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "5A ";
    const CAPDUCommand update = builder.UpdateBinary(0x00, 0x00, CString(text.c_str()));
    // 4 header bytes, 3 for the extended Lc (00 01 2C for 300) and 300 data bytes make 307, with
    // no Le at the end.
    ASSERT_EQ(4 + 3 + 300, update.GetLength());
    EXPECT_TRUE(update.IsExtented());
    EXPECT_EQ(300u, update.GetLc());

    const CAPDUCommand select = builder.SelectFile(0x04, 0x00, CString(text.c_str()), 0);
    EXPECT_TRUE(select.IsExtented());
    EXPECT_EQ(0u, select.GetLe());
    // Once Lc is extended, Le takes two bytes without a leading zero of its own, even for the
    // value 0: 4 + 3 + 300 + 2 = 309.
    EXPECT_EQ(4 + 3 + 300 + 2, select.GetLength());
}

// Calls the factories without a builder, so the class byte is the first argument. The overloads
// differ by what follows P2: nothing, Le, counted data, or data and Le.
TEST(ICmdBuilder, FactoryFunctions)
{
    unsigned char data[] = {0xAA, 0xBB};
    EXPECT_EQ(hexBytes("00 A4 00 0C 00"), bytesOf(ICmdBuilder::Create(0x00, 0xA4, 0x00, 0x0C)));
    EXPECT_EQ(hexBytes("00 B0 00 00 10"), bytesOf(ICmdBuilder::Create(0x00, 0xB0, 0x00, 0x00, 0x10)));
    // CreateEx forces the long form even for a small Le. With no data before it, Le is three
    // bytes, 00 00 10, where Create above gives the single byte 10.
    EXPECT_EQ(hexBytes("00 B0 00 00 00 00 10"), bytesOf(ICmdBuilder::CreateEx(0x00, 0xB0, 0x00, 0x00, 0x10)));
    EXPECT_EQ(hexBytes("00 D6 00 00 02 AA BB"),
              bytesOf(ICmdBuilder::Create(0x00, 0xD6, 0x00, 0x00, 2, data)));
    EXPECT_EQ(hexBytes("00 88 00 00 02 AA BB 00"),
              bytesOf(ICmdBuilder::Create(0x00, 0x88, 0x00, 0x00, 2, data, 0)));
    // The last argument forces the extended form for short data: Lc becomes 00 00 02 and Le 00 00,
    // against 02 and 00 in the call before.
    EXPECT_EQ(hexBytes("00 88 00 00 00 00 02 AA BB 00 00"),
              bytesOf(ICmdBuilder::Create(0x00, 0x88, 0x00, 0x00, 2, data, 0, true)));
}

} // namespace
