// Parvis Classic file selection, control parameters and access conditions:
// the conversions and templates in one table, the FCI readings, and the
// selections and deletions on the virtual card.
#include <gtest/gtest.h>

#include <functional>

#include "CParvisClassicPersonalisationDesc.h"
#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "ParvisTestSupport.h"
#include "Toolbox/PcscStatus.h"
#include "objects/CFakeReader.h"

namespace
{

using namespace parvistest;
using velkatest::fromHex;

// The cast only fits the constructor's non-const pointer parameter. Keep the byte vector alive as
// long as the buffer is used, as the table rows below are, so that nothing depends on whether
// CBuffer copies.
CBuffer buffer(const Bytes& bytes)
{
    return CBuffer(const_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

TEST(ParvisClassicFiles, ConversionsAndTemplates)
{
    // No reader is set, so the rows must be pure text building. The lambdas capture this module by
    // reference, which is why it is declared before the table.
    CParvisClassicCardModule module;
    struct Row
    {
        const char* name;
        std::function<CString()> text;
        const char* expected;
    };
    // Conversions map code by code: 0x00050104 read from its lowest byte gives 04 to 03, 01 to 10,
    // 05 to 02, and the top 00 lands in the sixth place. The other places are FF, as are unknown
    // codes. In the templates, 1B is 27 bytes: 4 + 5 + 4 + 3 for tags 81 or 80, 82, 83 and 85,
    // then 2 + 9 for tag 86. The access text is inserted as given, so "S" shows where it goes
    // while the lengths stay. Types 3, 5 and 6 give an empty text.
    const Row rows[] = {
        {"file conditions 0x00050104", [&] { return module._convertGenericFileAcToSpecificAc(0x00050104); },
         "031002FFFF00FFFFFF"},
        {"unknown generic codes", [&] { return module._convertGenericFileAcToSpecificAc(0x07FF0206); },
         "FFFFFFFFFFFFFFFFFF"},
        {"directory with administrator creation",
         [&] { return module._convertGenericDirAcToSpecificAc(0x00000400); }, "FF0303FFFF00FF03FF"},
        {"directory, administrator deletion",
         [&] { return module._convertGenericDirAcToSpecificAc(0x00040100); }, "FF0303FFFF02FF03FF"},
        {"directory, user", [&] { return module._convertGenericDirAcToSpecificAc(0x00010100); },
         "FF1010FFFF10FF10FF"},
        {"directory 7001", [&] { return module.buildCreateDFParameter(0x7001, 0, CString("S")); },
         "621B810200708203380000830270018501018609S"},
        {"directory by text", [&] { return module.buildCreateDFParameter(CString("7002"), 9, 0x00000400); },
         "621B81020070820338000083027002850101860"
         "9FF0303FFFF00FF03FF"},
        {"transparent file", [&] { return module.buildCreateEFParameter(0, 0x1001, 0x80, CString("S")); },
         "621B80020080820301000083021001850101"
         "8609S"},
        {"record file", [&] { return module.buildCreateEFParameter(1, 0x8001, 0x3F2, 0x00050104); },
         "621B800203F2820305000083028001850101"
         "8609031002FFFF00FFFFFF"},
        {"type 3", [&] { return module.buildCreateEFParameter(3, 0x1001, 16, CString("S")); }, ""},
        {"type 5", [&] { return module.buildCreateEFParameter(5, 0x1001, 16, CString("S")); }, ""},
        {"type 6", [&] { return module.buildCreateEFParameter(6, 0x1001, 16, CString("S")); }, ""},
    };
    // The CString returned by the row is a temporary that lasts until the comparison ends, so the
    // pointer taken from it is valid here.
    for (const Row& row : rows)
        EXPECT_STREQ(static_cast<const char*>(row.text()), row.expected) << row.name;
}

TEST(ParvisClassicFiles, FciReadings)
{
    CParvisClassicCardModule module;
    struct Row
    {
        const char* name;
        Bytes fci;
        unsigned int size;      // getSizeFromFCI
        unsigned int selected;  // _selectFile's size
        unsigned int condition; // getAccFromFCI
    };
    // The two size readings differ on purpose. getSizeFromFCI takes tag 81 first, whatever the
    // order of the tags, and falls back to 80; _selectFile takes 80 first and reads a lone 81 as
    // bits, so 0100 is 256 for the one and 256 / 8 = 32 for the other. For the conditions, 10 02
    // 03 00 00 FF yields 0xFF010405: 10 becomes 01, 02 becomes 05 and 03 becomes 04. An attribute
    // of three bytes, or none, gives 0xFFFFFFFF.
    const Row rows[] = {
        {"81 before 80", fromHex("6F08 81020100 80020080"), 256, 128, 0xFFFFFFFF},
        {"80 before 81", fromHex("6F08 80020080 81020100"), 256, 128, 0xFFFFFFFF},
        {"81 alone (bits)", fromHex("6F04 81020100"), 256, 32, 0xFFFFFFFF},
        {"attributes", fromHex("6F0C 80020010 8606100203 0000FF"), 16, 16, 0xFF010405},
        {"short attributes", fromHex("6F09 80020010 8603100203"), 16, 16, 0xFFFFFFFF},
        {"neither size", fromHex("6F04 83021000"), 0, 999, 0xFFFFFFFF},
    };
    for (const Row& row : rows)
    {
        CBuffer fci = buffer(row.fci);
        EXPECT_EQ(module.getSizeFromFCI(fci), row.size) << row.name;
        EXPECT_EQ(module.getAccFromFCI(fci), row.condition) << row.name;

        CFakeReader reader;
        module.setReader(&reader);
        CAPDUResponse answer;
        answer.SetBuffer(fci);
        answer.SetStatus(0x9000);
        reader.queueResponse(answer);
        // A start value that no FCI of the table contains: the row without a size tag expects it
        // back, which shows that _selectFile succeeds and leaves the caller's size alone.
        unsigned int size = 999;
        EXPECT_EQ(module._selectFile(0x1000, size), 0u) << row.name;
        EXPECT_EQ(size, row.selected) << row.name;
        // The reader is local to this round while the module outlives the loop, so the pointer is
        // taken back before the reader goes.
        module.setReader(nullptr);
    }
}

TEST(ParvisClassicFiles, SelectionsOnTheCard)
{
    CParvisBench bench;
    // DF 5011 is current: an EF by identifier, then by path from the MF.
    unsigned int size = 0;
    EXPECT_EQ(bench.module._selectFile(0x8000, size), 0u);
    EXPECT_EQ(size, 36u);
    EXPECT_EQ(bench.reader.sent.back(), "00A40000028000"
                                        "00");
    // The parent selection moves from DF 5011 up to the MF, which is needed before 5011 can be
    // selected by its identifier again.
    EXPECT_EQ(bench.module._selectParent(), 0u);
    EXPECT_EQ(bench.reader.sent.back().substr(0, 8), "00A40300");
    EXPECT_EQ(bench.module._selectFile(CString("5011")), 0u);
    EXPECT_EQ(bench.reader.sent.back(), "00A40000025011");
    // The first two steps of this path exist and the last does not, so a path that fails part of
    // the way is reported as a missing file.
    EXPECT_EQ(bench.module._selectDF(CString("3F0050119999")),
              static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_EQ(bench.module._selectFile(0x4242, size), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));

    // An empty directory name sends nothing; an unknown one fails.
    bench.reader.clearExchanges();
    // The exchanges were cleared just above, so the empty list checked below covers both calls:
    // the unknown name is refused without asking the card.
    EXPECT_EQ(bench.module._selectDF(const_cast<char*>("")), 0u);
    EXPECT_EQ(bench.module._selectDF(const_cast<char*>("nowhere")),
              static_cast<unsigned int>(SCARD_E_DIR_NOT_FOUND));
    EXPECT_TRUE(bench.reader.sent.empty());

    // File information of the root's index file comes from the card's FCI.
    QEL_CARD_FILE_INFO info{};
    // An empty directory name means the root here, too.
    EXPECT_EQ(bench.module.getFileInfo(const_cast<char*>(""), const_cast<char*>("dflist"), &info), 0u);
    EXPECT_EQ(info.cbFileSize, 224u);
    EXPECT_EQ(info.AccessCondition, 0u);
    EXPECT_EQ(bench.module.getFileInfo(const_cast<char*>(""), const_cast<char*>("absent"), &info),
              static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
}

TEST(ParvisClassicFiles, DeletionsOfFilesAndSecurityObjects)
{
    CParvisBench bench;
    EXPECT_EQ(bench.module._deleteFile(0x9999), 0u);
    EXPECT_EQ(bench.reader.sent.back(), "00E40000029999");
    EXPECT_FALSE(bench.card.hasFile(0x5011, 0x9999));
    // The second deletion uses the overload taking text, and the file is already gone, so the
    // card's refusal must come back as an error.
    EXPECT_EQ(bench.module._deleteFile(CString("9999")), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));

    EXPECT_EQ(bench.module._deleteBSO(CString("2000")), 0u);
    EXPECT_EQ(bench.reader.sent.back(), "80E4016E022000");
    EXPECT_FALSE(bench.card.hasBso(0x2000));
    // The neighbouring object must survive, which shows that the identifier and not just the
    // command reached the card.
    EXPECT_TRUE(bench.card.hasBso(0x2001));
    EXPECT_EQ(bench.module._deleteBSO(CString("2000")), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
}

TEST(ParvisClassicFiles, TheProfilesSmallOperations)
{
    CParvisBench bench;
    IPersonalisationDesc* profile = bench.module.getPersoDesc();
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->getPINID(), 0x10u);
    EXPECT_EQ(profile->getPUKID(), 0x11u);
    EXPECT_EQ(profile->goFromDefaultDFToVELKADF(), 0u);
    EXPECT_EQ(profile->goFromVELKADFToDefaultDF(), 0u);
    EXPECT_EQ(profile->initializePin(L"user", nullptr, 0), 0u);
    // The list identifiers are not reached through the interface pointer. The cast is unchecked
    // and holds only because this module's profile is of that class.
    auto* parvis = static_cast<CParvisClassicPersonalisationDesc*>(profile);
    EXPECT_EQ(parvis->getContainerListEFID(), 0x8001u);
    EXPECT_EQ(parvis->getPublicObjectListEFID(), 0x8002u);
    EXPECT_EQ(parvis->getPrivateObjectListEFID(), 0x8003u);
    // The DF selection's answer does not matter.
    EXPECT_EQ(profile->goFromMFToDefaultDF(), 0u);
    EXPECT_EQ(bench.reader.sent.back(), "00A40000025011");

    // The catalogue: cardid, cardcf and the index files, "mscp" with its cmapfile.
    CLogicalCardView* catalogue = profile->getDefaultLogicalFileStructure();
    ASSERT_NE(catalogue->getRootFile(CString("cardid")), nullptr);
    EXPECT_EQ(std::string(catalogue->getRootFile(CString("cardcf"))->getEFID()), "8005");
    EXPECT_NE(profile->getLogicalCardView()->getRootFile(CString("dflist")), nullptr);
    ASSERT_NE(catalogue->getApplication(CString("mscp")), nullptr);

    // Token information: 32 label bytes, then the flags big-endian.
    CK_TOKEN_INFO info{};
    EXPECT_EQ(profile->readTokenInfo(&info), 0u);
    EXPECT_EQ(info.flags, 0x40Du);
    // The label is a fixed field padded with blanks and has no terminating zero, so the length is
    // given explicitly.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.label), 32), "Parvis Test Token               ");
    unsigned int tries = 0;
    // A role name the profile does not know is a parameter error, not an unverified PIN.
    EXPECT_EQ(profile->isPinVerified(L"nobody", &tries),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
}

} // namespace
