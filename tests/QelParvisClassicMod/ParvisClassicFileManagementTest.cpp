// Parvis Classic file management on the virtual card: an EF created through
// the file interface gets its eflist record before the card creates it, is
// found again by name and identifier when it goes, and index names longer
// than eight bytes are refused before any command.
#include <gtest/gtest.h>

#include <algorithm>

#include "CParvisClassicPersonalisationDesc.h"
#include "LogicalCardView/CFile.h"
#include "ParvisTestSupport.h"
#include "Toolbox/PcscStatus.h"

namespace
{

using namespace parvistest;

CParvisClassicPersonalisationDesc& profileOf(CParvisBench& bench)
{
    return *static_cast<CParvisClassicPersonalisationDesc*>(bench.module.getPersoDesc());
}

TEST(ParvisClassicFileManagement, AnEfIsRecordedThenCreatedAndItsRecordClearedWhenDeleted)
{
    CParvisBench bench;
    CFile file(CString("cardid"), 0x8004, 0, 16, 16, 0x04000404, 0, 0);
    ASSERT_EQ(profileOf(bench).createFile(&file), 0u);
    const std::vector<std::string> updates = bench.sentWith("00D60000");
    ASSERT_EQ(updates.size(), 1u);
    // Name, identifier, kind 00, sizes, then (after the creator) the access condition LSB first.
    const std::string record = updates[0].substr(10, 40);
    EXPECT_EQ(record.substr(0, 30), "63617264696400008004000010" + std::string("0010"));
    EXPECT_EQ(record.substr(32), "04040004");
    const std::vector<std::string> sent = bench.commands();
    const auto update = std::find(sent.begin(), sent.end(), updates[0]);
    ASSERT_NE(update, sent.end());
    ASSERT_NE(update + 1, sent.end());
    EXPECT_EQ((update + 1)->substr(0, 10), "00E000001D");
    EXPECT_NE((update + 1)->find("83028004"), std::string::npos);
    EXPECT_TRUE(bench.card.hasFile(0x5011, 0x8004));

    bench.reader.clearExchanges();
    ASSERT_EQ(profileOf(bench).deleteFile(&file), 0u);
    EXPECT_FALSE(bench.card.hasFile(0x5011, 0x8004));
    const std::vector<std::string> cleared = bench.sentWith("00D60000");
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].substr(10, 40), std::string(40, '0'));
}

TEST(ParvisClassicFileManagement, LongIndexNamesAreRefusedBeforeAnyCommand)
{
    CParvisBench bench;
    CFile file(CString("ninechars"), 0x8009, 0, 16, 16, 0, 0, 0);
    EXPECT_EQ(profileOf(bench).createFile(&file), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_EQ(profileOf(bench).updateEFEntry(&file, 1, 0),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_TRUE(bench.commands().empty());
}

TEST(ParvisClassicFileManagement, FileAccessFromTheDirectorys)
{
    EXPECT_EQ(CParvisClassicPersonalisationDesc::buildFileAC(0x00050500), 0x00000505u);
    EXPECT_EQ(CParvisClassicPersonalisationDesc::buildFileAC(0x00040100), 0x04000505u);
    EXPECT_EQ(CParvisClassicPersonalisationDesc::buildFileAC(0x00010000), 0x05000000u);
    EXPECT_EQ(CParvisClassicPersonalisationDesc::buildFileAC(0x00000200), 0u);
}

} // namespace
