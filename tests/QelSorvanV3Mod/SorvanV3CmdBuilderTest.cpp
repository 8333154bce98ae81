// The Sorvan V3 commands as bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CSorvanV3CmdBuilder.h"
#include "TestHex.h"

namespace
{

using velkatest::fromHex;
using velkatest::toHex;

// The command comes in as const, so its bytes are read from a local copy. The text covers the
// whole command, header and length included.
std::string bytesOf(const CAPDUCommand& command)
{
    CAPDUCommand copy(command);
    return toHex(std::vector<unsigned char>(copy.GetLPBYTE(), copy.GetLPBYTE() + copy.GetLength()));
}

// Repeating counts bytes, not digits: "AB" taken 255 times gives 510 characters.
std::string repeat(const std::string& byte, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += byte;
    return out;
}

TEST(SorvanV3CmdBuilder, CommandsAsTheCardTakesThem)
{
    CSorvanV3CmdBuilder builder;
    CString empty;
    std::vector<unsigned char> block = fromHex("3132333435363738");
    // 255 bytes is the most that a one-byte length can announce, so the length in the expected
    // command is FF.
    std::vector<unsigned char> cryptogram(255, 0xAB);
    // A1 06 wraps 80 01 05 and 83 01 01, which makes 8 bytes, the 08 in both PUT KEY rows.
    CBuffer key(fromHex("A106800105830101").data(), 8);

    struct Row
    {
        const char* what;
        CAPDUCommand command;
        std::string bytes;
        const char* name;
    };
    // A piece that is not the last carries 10 in its class byte, the last one 00. VERIFY masks the
    // reference: 0xC5 & 0x7F is 0x45, and 0x81 becomes 01, while CHANGE REFERENCE DATA and RESET
    // VERIFICATION FLAG keep 81. In RESIZE the closing 00 is the low byte of the size 0x0200, not
    // an expected length. The algorithms 17 and 18 of the MSE rows appear as 11 and 12.
    const Row rows[] = {
        {"text VERIFY, local reference", builder.Verify(true, 0x81, empty), "0020000100", "VERIFY"},
        {"byte VERIFY, local reference", builder.Verify(true, 0x81, block.data(), 8),
         "0020000108"
         "3132333435363738",
         "VERIFY"},
        {"byte VERIFY keeps 7 bits", builder.Verify(false, 0xC5, block.data(), 8),
         "0020004508"
         "3132333435363738",
         "VERIFY"},
        {"PUT KEY piece", builder.PutKey(key, false), "10DB3FFF08A106800105830101", "PUT KEY"},
        {"PUT KEY last", builder.PutKey(key, true), "00DB3FFF08A106800105830101", "PUT KEY"},
        {"PUT KEY empty last", builder.PutKey(CBuffer(0), true), "00DB3FFF00", "PUT KEY"},
        {"PSO decipher piece", builder.PSOComputeDecipher(cryptogram.data(), 255, false),
         "102A8086FF" + repeat("AB", 255) + "00", "PSO "},
        {"PSO signature", builder.PSOComputeDigitalSignature(block.data(), 8),
         "002A9E9A08"
         "3132333435363738"
         "00",
         "PSO "},
        {"RESIZE", builder.resizeBinary(0x5031, 0x0200),
         "00DB5031066204800202"
         "00",
         "RESIZE CURRENT FILE"},
        {"INIT TOKEN", builder.InitToken(0x00), "00E40005023F00", "INIT TOKEN"},
        {"RESET VERIFICATION FLAG", builder.ResetVerificationFlag(0x81), "802E408100",
         "RESET VERIFICAATION FLAG"},
        {"CHANGE REFERENCE DATA", builder.ChangeReferenceData(0x81, CString("3132"), CString("333435")),
         "0024008105"
         "3132333435",
         "CHANGE REFERENCE DATA"},
        {"GENERATE", builder.GenerateAsymmetricKeyPair(CString("AC0380010F")), "0047000005AC0380010F00",
         "GENERATE ASYMMETRIC KEY"},
        {"MSE sign", builder.initSign(0x05, 17), "002241B606800111830105", "MSE_SET"},
        {"MSE decipher", builder.initdecipher(0x05, 18), "002241B806800112830105", "MSE_SET"},
        {"MSE", builder.ManageSecurityEnvironment(0x81, 0xB8, CString("800102")), "002281B803800102",
         "MSE_SET"},
        {"INITIALIZE UPDATE", builder.InitializeUpdate(CString("0102030405060708")),
         "00500000080102030405060708", "INITIALIZE UPDATE"},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(bytesOf(row.command), row.bytes) << row.what;
        // The names are compared letter by letter, so each row has to spell its name just as the
        // builder does.
        EXPECT_STREQ(row.command.GetCmdName(), row.name) << row.what;
    }
}

// The reset command always goes out with class 80 here, whatever the default class is, and must
// not change that default for later commands.
TEST(SorvanV3CmdBuilder, ResetVerificationFlagLeavesTheDefaultClass)
{
    CSorvanV3CmdBuilder builder;
    // 0x0C differs from the 80 of the reset command, so a class left behind by it would show in
    // GetDefaultClassId().
    builder.SetDefaultClassId(0x0C);
    EXPECT_EQ(bytesOf(builder.ResetVerificationFlag(0x01)), "802E400100");
    EXPECT_EQ(builder.GetDefaultClassId(), 0x0C);
    // The channel opening's class is the default one.
    builder.SetDefaultClassId(0x80);
    // The table has the same command with 00 in front; only the class byte follows the default.
    EXPECT_EQ(bytesOf(builder.InitializeUpdate(CString("0102030405060708"))), "80500000080102030405060708");
}

} // namespace
