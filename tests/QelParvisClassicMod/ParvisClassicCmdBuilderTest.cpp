// The Parvis Classic builder: its own three commands, and the nine it
// shares with the Sorvan 2.2 builder, byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "CParvisClassicCmdBuilder.h"
#include "CSv22CmdBuilder.h"
#include "TestHex.h"
#include "Toolbox/CAPDUCommand.h"

namespace
{

using velkatest::Bytes;

// Works on a local, non-const copy, so callers may pass const commands and temporaries alike. The
// copy lives until the vector has been built from the pointer range, so the range stays valid
// while it is read.
Bytes bytesOf(const CAPDUCommand& command)
{
    CAPDUCommand copy(command);
    return Bytes(copy.GetLPBYTE(), copy.GetLPBYTE() + copy.GetLength());
}

TEST(ParvisClassicCmdBuilder, ItsOwnCommands)
{
    CParvisClassicCmdBuilder builder;
    // The class set here is the first byte of the commands built next: 0x80 gives 80 E4 01 6E for
    // DeleteBSO, then length 02 and the two identifier bytes.
    builder.SetDefaultClassId(0x80);
    EXPECT_EQ(bytesOf(builder.DeleteBSO(CString("1005"))), velkatest::fromHex("80 E4 01 6E 02 10 05"));
    CAPDUCommand random = builder.GiveRandom(CString("0102030405060708"));
    EXPECT_EQ(bytesOf(random), velkatest::fromHex("80 86 00 00 08 01 02 03 04 05 06 07 08"));
    EXPECT_STREQ(random.GetCmdName(), "GIVE RANDOM");
    // The class is switched on the same builder, so the generation command starts with 00 where
    // the two before it started with 80.
    builder.SetDefaultClassId(0x00);
    CAPDUCommand generate = builder.GenerateRSAKeyPair(CString("A0B1"));
    EXPECT_EQ(bytesOf(generate), velkatest::fromHex("00 46 00 00 02 A0 B1"));
    EXPECT_STREQ(generate.GetCmdName(), "GENERATE KEY PAIR");
    // Through the base, as a layout profile holding the ISO builder calls it.
    CISOCmdBuilder& base = builder;
    EXPECT_STREQ(base.GenerateRSAKeyPair(CString("A0B1")).GetCmdName(), "GENERATE KEY PAIR");
}

TEST(ParvisClassicCmdBuilder, SharedCommandsEqualTheSorvan22Builders)
{
    using Build = std::function<CAPDUCommand(CProprietaryCmdBuilder&)>;
    // Each row takes the common base class, so one lambda can run against either builder and the
    // arguments cannot drift apart.
    const Build rows[] = {
        [](CProprietaryCmdBuilder& b) { return b.InvalidatePin(0x10); },
        [](CProprietaryCmdBuilder& b) { return b.GetFileList(0x40); },
        [](CProprietaryCmdBuilder& b) { return b.ResizeBinary(0x0123); },
        [](CProprietaryCmdBuilder& b) { return b.DeleteRecord(0x03); },
        [](CProprietaryCmdBuilder& b) { return b.ReadComponent(0x01, 0x02, CString("ignored"), 0x80); },
        [](CProprietaryCmdBuilder& b) { return b.UpdateComponent(0x01, 0x02, 0x80); },
        [](CProprietaryCmdBuilder& b) { return b.ChangeReferenceData(0x01, 0x10, CString("31323334FFFF")); },
        [](CProprietaryCmdBuilder& b) { return b.ManageSecurityEnvironment(0x41, 0xB6, CString("840110")); },
        [](CProprietaryCmdBuilder& b) { return b.PerformSecurityOperation(0x9E, 0x9A, CString("00112233")); },
    };
    for (unsigned char cla : {0x00, 0x80})
    {
        CParvisClassicCmdBuilder parvis;
        CSv22CmdBuilder sorvan;
        parvis.SetDefaultClassId(cla);
        sorvan.SetDefaultClassId(cla);
        int row = 0;
        for (const Build& build : rows)
        {
            const CAPDUCommand ours = build(parvis);
            const CAPDUCommand theirs = build(sorvan);
            EXPECT_EQ(bytesOf(ours), bytesOf(theirs)) << "row " << row << " class " << int(cla);
            // The temporaries live until the whole comparison ends, so the name pointers are still
            // valid when they are read.
            EXPECT_STREQ(CAPDUCommand(ours).GetCmdName(), CAPDUCommand(theirs).GetCmdName()) << row;
            // Equality alone would also hold if both builders ignored the class; this ties the
            // first byte to the one set.
            EXPECT_EQ(bytesOf(ours)[0], cla) << row;
            ++row;
        }
    }
}

} // namespace
