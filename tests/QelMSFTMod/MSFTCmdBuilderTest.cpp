// The minidriver card's commands on top of the PIV builder.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CardModule/ModuleHelpers.h"
#include "MSFTLibrary/MSFTCmdBuilder.h"
#include "TestHex.h"

namespace
{

// One row of the table: a builder call, the class set beforehand, and the exact bytes and command
// name expected from it.
struct BuilderCase
{
    // Printed when a check fails, since all rows share the same assertions.
    const char* what;
    // Set as the builder's default class before the call. Some commands ignore it, and their rows
    // pair a different class here with the one in the expected bytes.
    unsigned char cla;
    std::function<CAPDUCommand(MSFTCmdBuilder&)> build;
    std::string bytes;
    const char* name; // null: none
};

// Repeats a two-digit pair, so a count of 256 gives 512 characters, or 256 bytes of data.
std::string hexOf(unsigned count, const char* pair)
{
    std::string text;
    for (unsigned i = 0; i < count; ++i)
        text += pair;
    return text;
}

TEST(MSFTCmdBuilderTest, CommandTable)
{
    const unsigned char block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Lengths decide the form. Data of 255 bytes takes the one-byte Lc FF, while 256 bytes take
    // the extended Lc 00 01 00 and, where a response is expected, a two-byte Le. The file
    // identifier 3 is shifted left by three and appears as 18. The administrator block wraps 8
    // bytes as 82 08 inside 7C 0A, which makes 12 bytes and an Lc of 0C.
    const BuilderCase cases[] = {
        {"whole file, extended Le", 0x00, [](MSFTCmdBuilder& b) { return b.ReadBinaryEx(0x95, 0x00, 0); },
         "00B09500000000", "READ BINARY"},
        {"extended Le keeps the builder's class", 0x80,
         [](MSFTCmdBuilder& b) { return b.ReadBinaryEx(0x83, 0x00, 0x10); }, "80B08300000010", "READ BINARY"},
        {"tag list of three bytes", 0x80, [](MSFTCmdBuilder& b) { return b.GetData(0xFE0000); },
         "00CB3FFF055C03FE0000", nullptr},
        {"key container at class 80", 0x80, [](MSFTCmdBuilder& b) { return b.CreateKeyContainer(0x05); },
         "80F200010705020002020202", "CREATE KEYCONTAINER"},
        {"data container, fixed class", 0x00,
         [](MSFTCmdBuilder& b) { return b.CreateContainer(0xFE0103, 0x0800, 0xFF, 0x02, 0xFF, 0x02); },
         "80F0000109FE01030800FF02FF02", "CREATE KEYCONTAINER"},
        {"file, identifier in the upper five bits", 0x00,
         [](MSFTCmdBuilder& b) { return b.CreateFile(3, 0x0100, 0xFF, 0x02, 0xFF, 0x02); },
         "80E0000007180100FF02FF02", nullptr},
        // The buffer keeps a zero P3; the adapter sends the four header bytes alone.
        {"general authenticate without data is case 1", 0x00,
         [](MSFTCmdBuilder& b) { return b.GeneralAuthenticateCommand(0x07, 0x9A, CString(""), 0); },
         "0087079A00", "GENERAL AUTHENTICATE"},
        {"general authenticate of 255 bytes stays short", 0x10,
         [](MSFTCmdBuilder& b)
         { return b.GeneralAuthenticateCommand(0x07, 0x9C, CString(hexOf(255, "AB").c_str()), 0); },
         "1087079CFF" + hexOf(255, "AB") + "00", "GENERAL AUTHENTICATE"},
        {"general authenticate of 256 bytes goes extended", 0x00,
         [](MSFTCmdBuilder& b)
         { return b.GeneralAuthenticateCommand(0x07, 0x9C, CString(hexOf(256, "AB").c_str()), 0); },
         "0087079C000100" + hexOf(256, "AB") + "0000", "GENERAL AUTHENTICATE"},
        {"administrator block", 0x00,
         [&block](MSFTCmdBuilder& b) { return b.AuthenticateChallenge(0x03, 0x9B, block); },
         "0087039B0C7C0A82080102030405060708", "GENERAL AUTHENTICATE"},
        {"update, extended from 256 bytes", 0x80,
         [](MSFTCmdBuilder& b) { return b.UpdateBinaryEx(0x95, CString(hexOf(256, "01").c_str())); },
         "00D6950000"
         "0100" +
             hexOf(256, "01"),
         "UPDATE BINARY"},
        {"update, short below", 0x80,
         [](MSFTCmdBuilder& b) { return b.UpdateBinaryEx(0x95, CString("0102")); }, "00D69500020102",
         "UPDATE BINARY"},
        {"delete file", 0x80, [](MSFTCmdBuilder& b) { return b.DeleteFile(); }, "00E4000000", "DELETE FILE"},
        {"delete data", 0x80, [](MSFTCmdBuilder& b) { return b.DeleteData(); }, "00EE000000", nullptr},
    };
    for (const BuilderCase& c : cases)
    {
        // A new builder for each row, so a class set by one row cannot carry over to the next.
        MSFTCmdBuilder builder;
        builder.SetDefaultClassId(c.cla);
        const CAPDUCommand command = c.build(builder);
        std::string expected = c.bytes;
        // Spaces are dropped, so a row may group its bytes for reading; toHex output is compared
        // without them.
        expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
        EXPECT_EQ(velkatest::toHex(std::vector<unsigned char>(command.GetLPBYTE(),
                                                              command.GetLPBYTE() + command.GetLength())),
                  expected)
            << c.what;
        // A command without a name may report either a null pointer or an empty string.
        if (c.name == nullptr)
            EXPECT_TRUE(command.GetCmdName() == nullptr || command.GetCmdName()[0] == '\0') << c.what;
        else
            EXPECT_STREQ(command.GetCmdName(), c.name) << c.what;
    }
}

// The same arguments give different encodings depending on the static type used for the call, so
// code holding a PIVCmdBuilder reference keeps the extended form.
TEST(MSFTCmdBuilderTest, PivFormsStayThePivBuilders)
{
    // The PIV builder's four-argument form is extended; the subclass's is short.
    MSFTCmdBuilder builder;
    // Refers to the same object as builder; only the type through which the method is looked up
    // changes.
    PIVCmdBuilder& piv = builder;
    const CAPDUCommand pivForm = piv.GeneralAuthenticateCommand(0x07, 0x9A, CString("7C028100"), 0);
    const CAPDUCommand shortForm = builder.GeneralAuthenticateCommand(0x07, 0x9A, CString("7C028100"), 0);
    EXPECT_TRUE(pivForm.IsExtented());
    EXPECT_FALSE(shortForm.IsExtented());
    // Four header bytes, one for Lc, four of data and one for Le make 10.
    EXPECT_EQ(shortForm.GetLength(), 10);
}

TEST(MSFTCmdBuilderTest, OneByteObjectIdentifier)
{
    // Only the low byte fits in a one-byte identifier, so 0x1FF is cut to 0xFF.
    const CBuffer id = generate_CKA_ID(0x1FF, 1);
    ASSERT_EQ(id.GetLength(), 1);
    EXPECT_EQ(id.GetLPBYTE()[0], 0xFF);
    // The framework's default stays two bytes.
    EXPECT_EQ(generate_CKA_ID(0x1FF).GetLength(), 2);
}

} // namespace
