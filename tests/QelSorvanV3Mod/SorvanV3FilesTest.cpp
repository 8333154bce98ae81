// Selection with size or FCP, creation, RESIZE, INIT TOKEN.
#include <gtest/gtest.h>

#include <pcsclite.h>

#include <cstring>
#include <string>

#include "SorvanV3TestSupport.h"

namespace
{

using namespace sorvantest;

// All four calls are checked against one list in sending order, so a call added here needs its
// command at the same place in that list.
TEST(SorvanV3Files, CommandsOfTheFileOperations)
{
    CModuleOnFakeReader card;
    CString zeros("0000000000000000");
    // The size 8 becomes 80 02 0008, the identifier 83 02 5032, and the sixteen hex digits the
    // eight bytes under tag 86. The lengths follow: 0x15 for the 21 bytes inside tag 62, 0x17 with
    // its two header bytes.
    EXPECT_EQ(card.module._createFile(8, 0x5032, zeros), 0u);
    EXPECT_EQ(card.module._resizeFile(CString("5031"), 0x0400), 0u);
    // The string and the number form must address the same file: 5031 goes into P1 and P2, and
    // only the new size differs, 0400 against 0200.
    EXPECT_EQ(card.module._resizeFile(0x5031u, 0x0200), 0u);
    EXPECT_EQ(card.module.initToken(), 0u);
    EXPECT_EQ(card.sent(), (std::vector<std::string>{
                               "00E0000017621580020008820101830250328608"
                               "0000000000000000",
                               "00DB503106620480020400",
                               "00DB503106620480020200",
                               "00E40005023F00",
                           }));
}

TEST(SorvanV3Files, SelectionGivesTheSizeOrTheWholeFcp)
{
    // The size expected below, 0x30, is the value 0030 under tag 80.
    const std::string fcp = "620A8002003082010183028008";
    CModuleOnFakeReader card;
    card.reader.queueResponse(answer(0x9000, fcp));
    card.reader.queueResponse(answer(0x9000, fcp));
    // Answers are used up in the order queued, so this refusal meets the third selection, that of
    // 9999.
    card.reader.queueResponse(answer(0x6A82));
    unsigned int size = 0;
    EXPECT_EQ(card.module._selectFile(0x8008u, size), 0u);
    EXPECT_EQ(size, 0x30u);
    CBuffer out;
    EXPECT_EQ(card.module.selectFile(0x8008u, out), 0u);
    EXPECT_EQ(std::string(static_cast<const char*>(out.GetString(0))), fcp);
    // A value the card never gave shows that a failed selection leaves the caller's size alone.
    size = 7;
    EXPECT_EQ(card.module._selectFile(0x9999u, size), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(card.sent(), (std::vector<std::string>{"00A40200028008"
                                                     "00",
                                                     "00A40200028008"
                                                     "00",
                                                     "00A40200029999"
                                                     "00"}));
}

TEST(SorvanV3Files, FailuresAndTheFixedAnswers)
{
    CModuleOnFakeReader card;
    // Status 6A89 means the file already exists; the module turns it into 0x50, the Win32 code
    // ERROR_FILE_EXISTS.
    card.reader.queueResponse(answer(0x6A89));
    CString attributes("00");
    EXPECT_EQ(card.module._createFile(8, 0x5032, attributes), 0x50u);
    card.reader.queueResponse(answer(0x6982));
    EXPECT_EQ(card.module.initToken(), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));

    EXPECT_EQ(card.module.buildCreateEFParameter(static_cast<FILETYPE>(0), 0x5032, 8,
                                                 QEL_CARD_FILE_ACCESS_CONDITION()),
              CString());
    EXPECT_EQ(card.module.buildCreateDFParameter(0x5015, 4, CString("00")), CString());

    QEL_CARD_FILE_INFO info;
    // The fill pattern makes the zeros checked below proof that getFileInfo wrote these fields
    // itself.
    std::memset(&info, 0xA5, sizeof(info));
    EXPECT_EQ(card.module.getFileInfo(nullptr, nullptr, &info), 0u);
    EXPECT_EQ(info.dwVersion, 0u);
    EXPECT_EQ(info.cbFileSize, 0u);
    EXPECT_EQ(info.AccessCondition, 0u);
}

} // namespace
