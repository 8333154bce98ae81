/*
 * Checks, without a card, the exact bytes and the display name of the commands that PIVCmdBuilder
 * makes. A table pairs a small build function with the expected bytes as spaced hex; one test
 * walks it, giving each row a new builder and comparing both sides as plain hex text. Two further
 * tests call the builder through a CISOCmdBuilder reference, to pin down which form of a shared
 * name is reached from the base type. A new command needs only a new row, unless the type it is
 * called through matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PIVLibrary/PIVCmdBuilder.h"
#include "TestHex.h"

namespace
{

// One row of the table. build receives the builder by reference, so a row can set the class byte
// before it makes its command. bytes is a std::string because the long rows are joined from pieces
// at run time; what only labels a failure, while name is compared with the command's own name.
struct BuilderCase
{
    const char* what;
    std::function<CAPDUCommand(PIVCmdBuilder&)> build;
    std::string bytes;
    const char* name;
};

// Gives 512 hex digits, that is 256 bytes: one more than a one-byte Lc can hold, so it is the
// shortest data that needs the extended form.
std::string hex256()
{
    std::string text;
    for (int i = 0; i < 256; ++i)
        text += "A5";
    return text;
}

// Writes two upper-case digits per byte without separators, the same form that normalised() gives,
// so the two can be compared as strings. pair needs room for two digits and the terminating null.
std::string bytesOf(const CAPDUCommand& command)
{
    std::string out;
    char pair[4];
    for (int i = 0; i < command.GetLength(); ++i)
    {
        snprintf(pair, sizeof pair, "%02X", command.GetLPBYTE()[i]);
        out += pair;
    }
    return out;
}

// Parses the expected text and prints it again, so that the spacing in the table does not matter:
// "00 DB 3F FF 00" becomes "00DB3FFF00".
std::string normalised(const std::string& text)
{
    std::string out;
    for (unsigned char b : velkatest::fromHex(text))
    {
        char pair[4];
        snprintf(pair, sizeof pair, "%02X", b);
        out += pair;
    }
    return out;
}

// Built once, before the tests run; cases() reads it only when it is called from a test, so it is
// ready by then.
const std::string BIG = hex256();

// Expected bytes read as class, instruction, P1, P2, then Lc, data and Le where present. GET DATA
// with 5C037FC105 and Le 0 gives Lc 05, the five data bytes and a final 00. In the extended form
// Lc takes three bytes and Le two: six data bytes sent by GENERAL AUTHENTICATE with Le become 00
// 00 06, the data, then 00 00. With the 256 bytes of BIG, Lc is 00 01 00.
std::vector<BuilderCase> cases()
{
    using B = PIVCmdBuilder;
    // Some arguments are reshaped on their way into the header. The biometric VERIFY keeps the low
    // five bits of its reference, so 0x96 & 0x1F gives P2 16, and RESIZE BINARY splits 0x1234 into
    // P1 12 and P2 34.
    return {
        {"PUT DATA with empty text is case 1", [](B& b) { return b.PutDataCommand(0x3F, 0xFF, CString("")); },
         "00 DB 3F FF 00", "PUT DATA"},
        {"PUT DATA", [](B& b) { return b.PutDataCommand(0x3F, 0xFF, CString("5C035FC1055300")); },
         "00 DB 3F FF 07 5C 03 5F C1 05 53 00", "PUT DATA"},
        {"GET DATA with Le, case 4 short",
         [](B& b) { return b.GetDataCommand(0x3F, 0xFF, CString("5C037FC105"), 0); },
         "00 CB 3F FF 05 5C 03 7F C1 05 00", "GET DATA"},
        {"GET DATA empty text drops Le", [](B& b) { return b.GetDataCommand(0x3F, 0xFF, CString(""), 0x10); },
         "00 CB 3F FF 00", "GET DATA"},
        {"GET DATA without Le", [](B& b) { return b.GetDataCommand(0x3F, 0xFF, CString("5C027F72")); },
         "00 CB 3F FF 04 5C 02 7F 72", "GET DATA"},
        {"GET DATA three arguments, empty", [](B& b) { return b.GetDataCommand(0x3F, 0xFF, CString()); },
         "00 CB 3F FF 00", "GET DATA"},
        {"GENERAL AUTHENTICATE with Le is forced extended",
         [](B& b) { return b.GeneralAuthenticateCommand(0x07, 0x9A, CString("7C0482008100"), 0); },
         "00 87 07 9A 00 00 06 7C 04 82 00 81 00 00 00", "GENERAL AUTHENTICATE"},
        {"GENERAL AUTHENTICATE challenge request",
         [](B& b) { return b.GeneralAuthenticateCommand(0x07, 0x9B, CString("7C028100")); },
         "00 87 07 9B 04 7C 02 81 00", "GENERAL AUTHENTICATE"},
        {"GENERAL AUTHENTICATE empty text with Le",
         [](B& b) { return b.GeneralAuthenticateCommand(0x11, 0x9C, CString(""), 0); }, "00 87 11 9C 00",
         "GENERAL AUTHENTICATE"},
        {"GENERATE KEYPAIR", [](B& b) { return b.GenerateKeyPairCommand(0x00, 0x9A, CString("AC03800111")); },
         "00 47 00 9A 05 AC 03 80 01 11 00", "GENERATE KEYPAIR"},
        {"GENERATE KEYPAIR empty", [](B& b) { return b.GenerateKeyPairCommand(0x00, 0x9A, CString("")); },
         "00 47 00 9A 00", "GENERATE KEYPAIR"},
        {"GENERATE KEY PAIR RSA",
         [](B& b) { return b.GenerateRSAKeyPair(0x9D, CString("AC0880010781030100 01")); },
         "00 47 00 9D 0A AC 08 80 01 07 81 03 01 00 01 00", "GENERATE KEY PAIR"},
        {"read a public key", [](B& b) { return b.GetPublicKey(0x9A); }, "00 47 81 9A 00",
         "GENERATE KEY PAIR"},
        {"VERIFY empty reads the status", [](B& b) { return b.VerifyPIN(0x80, CString("")); },
         "00 20 00 80 00", "VERIFY"},
        {"VERIFY", [](B& b) { return b.VerifyPIN(0x80, CString("313233343536FFFF")); },
         "00 20 00 80 08 31 32 33 34 35 36 FF FF", "VERIFY"},
        {"VERIFY bio keeps five bits", [](B& b) { return b.VerifyBioCommand(true, 0x96, CString("0102")); },
         "00 21 00 16 02 01 02", "VERIFY"},
        {"VERIFY bio empty", [](B& b) { return b.VerifyBioCommand(false, 0x96, CString("")); },
         "00 21 00 16 00", "VERIFY"},
        {"CHANGE REFERENCE DATA",
         [](B& b) { return b.ChangeReferenceDataCommand(0x00, 0x81, CString("3132FFFF3334FFFF")); },
         "00 24 00 81 08 31 32 FF FF 33 34 FF FF", "CHANGE REFERENCE DATA"},
        {"RESET RETRY COUNTER", [](B& b) { return b.ResetRetryCounterCommand(0x00, 0x80, CString("AABB")); },
         "00 2C 00 80 02 AA BB", "RESET RETRY COUNTER"},
        {"SELECT", [](B& b) { return b.SelectCommand(0x04, 0x00, CString("A000000308"), 0); },
         "00 A4 04 00 05 A0 00 00 03 08 00", "SELECT FILE"},
        {"SELECT empty is Le only", [](B& b) { return b.SelectCommand(0x04, 0x00, CString(""), 0); },
         "00 A4 04 00 00", "SELECT FILE"},
        {"MANAGE SECURITY ENVIRONMENT",
         [](B& b) { return b.ManageSecurityEnvironment(0x41, 0xB6, CString("840181")); },
         "00 22 41 B6 03 84 01 81", "MANAGE SECURITY ENVIRONMENT"},
        {"PERFORM SECURITY OPERATION decipher",
         [](B& b) { return b.PerformSecurityOperation(0x80, 0x86, CString("00AABB")); },
         "00 2A 80 86 03 00 AA BB", "PERFORM SECURITY OPERATION"},
        {"INITIALIZE UPDATE", [](B& b) { return b.InitializeUpdate(CString("0102030405060708")); },
         "00 50 00 00 08 01 02 03 04 05 06 07 08", "INITIALIZE UPDATE"},
        {"GIVE RANDOM", [](B& b) { return b.GiveRandom(CString("CAFE")); }, "00 86 00 00 02 CA FE",
         "GIVE RANDOM"},
        {"DELETE FILE is a PUT DATA",
         [](B& b) { return b.DeleteFile(0x3F, 0xFF, CString("5C035FC10553 00")); },
         "00 DB 3F FF 07 5C 03 5F C1 05 53 00", "DELETE FILE"},
        {"DELETE BSO", [](B& b) { return b.DeleteBSO(CString("8301 9B")); }, "00 E4 01 6E 03 83 01 9B",
         "DELETE BSO"},
        {"INVALIDATE PIN", [](B& b) { return b.InvalidatePin(0x80); }, "00 2E 00 80 00", "INVALIDATE PIN"},
        {"GET FILE LIST", [](B& b) { return b.GetFileList(0); }, "00 34 00 00 00", "GET FILE LIST"},
        {"RESIZE BINARY", [](B& b) { return b.ResizeBinary(0x1234); }, "00 D4 12 34 00", "RESIZE BINARY"},
        {"DELETE RECORD", [](B& b) { return b.DeleteRecord(0x03); }, "00 32 03 04 00", "DELETE RECORD"},
        {"READ COMPONENT ignores its text",
         [](B& b) { return b.ReadComponent(0x01, 0x02, CString("FFFF"), 0x20); }, "00 B4 01 02 20",
         "READ COMPONENT"},
        {"UPDATE COMPONENT", [](B& b) { return b.UpdateComponent(0x01, 0x02, 0x10); }, "00 D8 01 02 10",
         "UPDATE COMPONENT"},
        {"GET UID keeps class FF",
         [](B& b)
         {
             // Class 80 is set here only to show that GET UID does not take it over: its first
             // byte stays FF.
             b.SetDefaultClassId(0x80);
             return b.GetUID();
         },
         "FF CA 00 00 00", "GET UID"},
        {"class byte is the builder's",
         [](B& b)
         {
             // The class set here has to come out as the first byte. The space in the data text
             // does not count: "5C01 7E" is three bytes, hence Lc 03.
             b.SetDefaultClassId(0x10);
             return b.PutDataCommand(0x3F, 0xFF, CString("5C01 7E"));
         },
         "10 DB 3F FF 03 5C 01 7E", "PUT DATA"},
        {"256 data bytes make PUT DATA extended",
         [](B& b) { return b.PutDataCommand(0x3F, 0xFF, CString(BIG.c_str())); },
         ("00 DB 3F FF 00 01 00" + BIG), "PUT DATA"},
        {"256 data bytes make GET DATA extended",
         [](B& b) { return b.GetDataCommand(0x3F, 0xFF, CString(BIG.c_str()), 0); },
         ("00 CB 3F FF 00 01 00" + BIG + "0000"), "GET DATA"},
        {"256 data bytes make VERIFY extended", [](B& b) { return b.VerifyPIN(0x80, CString(BIG.c_str())); },
         ("00 20 00 80 00 01 00" + BIG), "VERIFY"},
        {"256 data bytes make GENERATE extended",
         [](B& b) { return b.GenerateKeyPairCommand(0x00, 0x9A, CString(BIG.c_str())); },
         ("00 47 00 9A 00 01 00" + BIG + "0000"), "GENERATE KEYPAIR"},
    };
}

// Uses EXPECT throughout, so a failing row does not hide the ones after it, and the label in the
// message tells which row it was.
TEST(PIVCmdBuilderTest, EveryCommandHasItsBytesAndName)
{
    for (const BuilderCase& c : cases())
    {
        // A new builder for each row, because a class byte set by one row would otherwise carry
        // over into the next.
        PIVCmdBuilder builder;
        const std::string expected = normalised(c.bytes);
        CAPDUCommand command = c.build(builder);
        EXPECT_EQ(bytesOf(command), expected) << c.what;
        // Compares the characters of the two names, not their addresses.
        EXPECT_STREQ(command.GetCmdName(), c.name) << c.what;
    }
}

// The framework's binary update asks for the resize through the ISO slot
// after setting class 80.
TEST(PIVCmdBuilderTest, ResizeThroughTheIsoSlotIsThePivCommand)
{
    // The reference names the same object, so the class set through the base type also applies to
    // the command built next. 0x0100 is split into P1 01 and P2 00, and the instruction is D4 as
    // in the table's row for the direct call.
    PIVCmdBuilder builder;
    CISOCmdBuilder& iso = builder;
    iso.SetDefaultClassId(0x80);
    EXPECT_EQ(bytesOf(iso.ResizeBinary(0x0100)), "80D4010000");
}

// Names shared with the ISO builder: the concrete type reaches the PIV form,
// the base type the ISO one.
TEST(PIVCmdBuilderTest, SharedNamesReachTheFormOfTheHoldingType)
{
    PIVCmdBuilder builder;
    CISOCmdBuilder& iso = builder;
    // The same name gives two different commands. Through the concrete type it is a PUT DATA,
    // instruction DB, with the text as its data; through the base type it is instruction E4 with
    // the caller's P1 and P2.
    EXPECT_EQ(bytesOf(builder.DeleteFile(0x3F, 0xFF, CString("5C01 7E"))), "00DB3FFF035C017E");
    EXPECT_EQ(bytesOf(iso.DeleteFile(0x02, 0x00, CString("5015"))), "00E40200025015");
    // The one-argument form fixes P2 at 04, while the base form takes P2 from the caller, here 0C.
    // Making one override the other would change what existing callers send.
    EXPECT_EQ(bytesOf(builder.DeleteRecord(0x02)), "0032020400");
    EXPECT_EQ(bytesOf(iso.DeleteRecord(0x02, 0x0C)), "0032020C00");
}

} // namespace
