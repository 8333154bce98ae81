// The module base's file layer against a scripted reader: chunked reads and
// writes, the caller's capacity, offsets P1 cannot carry, the 6A86
// recovery, the status-word table and the cache in front of _readFile.
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"
#include "module/CTestCardModule.h"
#include "module/CTestPersoDesc.h"
#include "objects/CFakeReader.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace
{

// Counts the returns to the default directory, one of the steps of the 6A86 recovery.
class CCountingPersoDesc : public CTestPersoDesc
{
public:
    explicit CCountingPersoDesc(ICardModuleBase* module) : CTestPersoDesc(module) {}
    unsigned int goFromMFToDefaultDF() override
    {
        ++defaultDFCalls;
        return 0;
    }
    int defaultDFCalls = 0;
};

// Replaces selection by number, application selection, storage and re-authentication with counters
// and a map, so the reader sees only the commands under test. The using declaration keeps the
// base's other _selectFile overloads visible, which the override would otherwise hide.
class CFileModule : public CTestCardModule
{
public:
    using CTestCardModule::_selectFile;

    unsigned int instanciatePersoDesc() override
    {
        profile = new CCountingPersoDesc(this);
        setPersoDesc(profile);
        return 0;
    }
    unsigned int _selectFile(unsigned int fid, unsigned int& size) override
    {
        ++selectCalls;
        // Reports the size a test has set, which _readFile then uses as the length of the file.
        size = fileSize;
        return 0;
    }
    unsigned int _selectApplication() override
    {
        ++rootSelects;
        return 0;
    }
    // Returns 1 for a hit and 0 for a miss. The length is only written, never read as a limit, so
    // the caller's buffer must have room for the stored bytes.
    short readFileinStorage(unsigned int id, unsigned char** buffer, unsigned int& length) override
    {
        auto found = stored.find(id);
        if (found == stored.end())
            return 0;
        length = static_cast<unsigned int>(found->second.size());
        memcpy(*buffer, found->second.data(), found->second.size());
        return 1;
    }
    short writeFileinStorage(unsigned int id, unsigned char* data, unsigned int length) override
    {
        // An earlier entry under the same identifier is replaced.
        stored[id] = std::vector<unsigned char>(data, data + length);
        return 1;
    }
    // Reports success without touching the login state; the tests set that through
    // setAuthenticated.
    unsigned int _reAuthenticate(bool, VirtualSlotMode) override
    {
        ++reAuthCalls;
        return 0;
    }

    CCountingPersoDesc* profile = nullptr;
    unsigned int fileSize = 0;
    int selectCalls = 0;
    int rootSelects = 0;
    int reAuthCalls = 0;
    std::map<unsigned int, std::vector<unsigned char>> stored;
};

CAPDUResponse answer(unsigned long sw, unsigned int length = 0, unsigned char fill = 0xA5)
{
    std::vector<unsigned char> data(length, fill);
    return CAPDUResponse(sw, data.data(), length);
}

// Joins P1 as the high byte and P2 as the low byte: 0x01 and 0xFE give 510.
unsigned int offsetOf(const CAPDUCommand& command)
{
    return (command.GetP1() << 8) | command.GetP2();
}

class FileAccess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module.setAid("A000000077010800");
        module.setReader(&reader);
        module.instanciatePersoDesc();
    }

    CFakeReader reader;
    CFileModule module;
};

// Reads go out in chunks of at most 255 bytes: 600 is split into 255, 255 and 90. A short answer
// ends the read successfully with the length reached so far, and an exact multiple such as 510
// causes no extra empty read.
TEST_F(FileAccess, ReadsInChunksAndStopsAtTheFilesEnd)
{
    const struct
    {
        const char* name;
        unsigned int fileHolds;
        std::vector<unsigned int> expectedLe;
        std::vector<unsigned int> expectedOffsets;
        unsigned int expectedLength;
    } cases[] = {
        {"600 of 600", 600, {255, 255, 90}, {0, 255, 510}, 600},
        {"600 of 300", 300, {255, 255}, {0, 255}, 300},
        {"510 of 510", 510, {255, 255}, {0, 255}, 510},
        {"100 in one", 100, {100}, {0}, 100},
    };
    for (const auto& c : cases)
    {
        // A fresh reader per case, so that its command list starts empty and can be compared by
        // position.
        CFakeReader script;
        module.setReader(&script);
        // The requested length is worked out from the row, not stored in it: a name starting with
        // 1 asks for 100, a file of 510 for 510, anything else for 600. A new row has to fit this
        // rule or extend it.
        const unsigned int asked = c.name[0] == '1' ? 100 : (c.fileHolds == 510 ? 510 : 600);
        unsigned int left = c.fileHolds;
        for (unsigned int le : c.expectedLe)
        {
            const unsigned int give = left < le ? left : le;
            // A file of 300 answers 255 bytes with 9000, leaving 45; the second chunk gives those
            // 45 with 6282, the end-of-file warning.
            script.queueResponse(
                answer(give < le ? SW_6282 : SW_9000, give, static_cast<unsigned char>(left)));
            left -= give;
        }
        std::vector<unsigned char> out(asked, 0);
        unsigned char* buffer = out.data();
        unsigned int length = asked;
        ASSERT_EQ(module._readBinary(&buffer, &length), 0u) << c.name;
        EXPECT_EQ(length, c.expectedLength) << c.name;
        ASSERT_EQ(script.commands().size(), c.expectedLe.size()) << c.name;
        for (size_t i = 0; i < c.expectedLe.size(); ++i)
        {
            EXPECT_EQ(script.commands()[i].GetINS(), 0xB0u);
            EXPECT_EQ(script.commands()[i].GetLe(), c.expectedLe[i]) << c.name << " chunk " << i;
            EXPECT_EQ(offsetOf(script.commands()[i]), c.expectedOffsets[i]) << c.name << " chunk " << i;
        }
        // The script dies with this iteration, so the module must be pointed back at the fixture's
        // reader first.
        module.setReader(&reader);
    }
}

// The caller's length is a hard limit, whether the excess shows in the card's answer or already in
// the file size reported by selection.
TEST_F(FileAccess, AnswersLargerThanTheCallersRoomAreRefused)
{
    // One command asking for 10 that gets 40 back.
    reader.queueResponse(answer(SW_9000, 40));
    std::vector<unsigned char> out(10, 0);
    unsigned char* buffer = out.data();
    unsigned int length = 10;
    EXPECT_EQ(module._readBinary(&buffer, &length), static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));

    // A record longer than the room given.
    reader.queueResponse(answer(SW_9000, 30));
    // The length is both input and output, so the room is stated anew before each call.
    length = 10;
    EXPECT_EQ(module._readRecord(1, &buffer, &length),
              static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));

    // A file whose size is above the caller's capacity: nothing is read.
    module.fileSize = 300;
    // Counted beforehand because the two refused reads above have already sent their commands.
    const size_t before = reader.commands().size();
    length = 10;
    EXPECT_EQ(module._readFile(0x2F00, &buffer, length, 0),
              static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_EQ(reader.commands().size(), before);
}

// 500 bytes are split into 228, 228 and 44, each chunk starting where the last one ended.
TEST_F(FileAccess, WritesInChunksOf228)
{
    std::vector<unsigned char> data(500, 0x11);
    ASSERT_EQ(module._updateBinary(0u, data.data(), 500u, 0), 0u);
    ASSERT_EQ(reader.commands().size(), 3u);
    const unsigned int lc[] = {228, 228, 44};
    const unsigned int at[] = {0, 228, 456};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(reader.commands()[i].GetINS(), 0xD6u);
        EXPECT_EQ(reader.commands()[i].GetLc(), lc[i]);
        EXPECT_EQ(offsetOf(reader.commands()[i]), at[i]);
    }
    CFakeReader one;
    module.setReader(&one);
    ASSERT_EQ(module._updateBinary(0u, data.data(), 228u, 0), 0u);
    // Exactly one full chunk must not be followed by an empty second command.
    EXPECT_EQ(one.commands().size(), 1u);
    module.setReader(&reader);
}

// The top bit of P1 marks a short file identifier, which leaves 15 bits for an offset, so 0x7FFF
// is the highest. The whole range is checked before the first chunk goes out, so a refused write
// leaves no part of itself on the card.
TEST_F(FileAccess, OffsetsP1CannotCarryAreRefusedBeforeSending)
{
    std::vector<unsigned char> data(300, 0x22);
    EXPECT_EQ(module._updateBinary(0x8000u, data.data(), 10u, 0),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    // The last chunk would reach 0x8000.
    EXPECT_EQ(module._updateBinary(0x7FF0u, data.data(), 300u, 0),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    // Identifier 0 means that none is given, so the 15-bit limit applies here as well.
    EXPECT_EQ(module._updateBinary(static_cast<unsigned char>(0), 0x8000u, data.data(), 10u, 0),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    // With a short file identifier, P2 alone carries the offset.
    EXPECT_EQ(module._updateBinary(static_cast<unsigned char>(3), 0x100u, data.data(), 10u, 0),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    // A read whose chunks would pass 0x7FFF.
    std::vector<unsigned char> big(0x8100, 0);
    unsigned char* buffer = big.data();
    // Chunk 129 would start at 0x7F80, which fits, and the next at 0x807F, which does not.
    unsigned int length = 0x8100;
    EXPECT_EQ(module._readBinary(&buffer, &length), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    // Holds for all five refused calls above.
    EXPECT_TRUE(reader.commands().empty());
    // 0x7FFF itself is fine.
    EXPECT_EQ(module._updateBinary(0x7FFFu, data.data(), 1u, 0), 0u);
    EXPECT_EQ(offsetOf(reader.commands().back()), 0x7FFFu);
}

// On 6A86 the module selects the application, goes back to the default directory and repeats the
// selection with P1 set to 02, which selects a file under the current directory.
TEST_F(FileAccess, SelectionRecoversOnceFrom6A86)
{
    reader.queueResponse(answer(SW_6A86));
    reader.queueResponse(answer(SW_9000));
    EXPECT_EQ(module._selectFile(CString("2F00")), 0u);
    EXPECT_EQ(module.rootSelects, 1);
    EXPECT_EQ(module.profile->defaultDFCalls, 1);
    ASSERT_EQ(reader.commands().size(), 2u);
    EXPECT_EQ(reader.commands()[1].GetINS(), 0xA4u);
    EXPECT_EQ(reader.commands()[1].GetP1(), 0x02u);

    // A second 6A86 is the card's answer: unexpected, and no third try.
    reader.queueResponse(answer(SW_6A86));
    reader.queueResponse(answer(SW_6A86));
    EXPECT_EQ(module._selectDF(CString("5015")), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    // The count runs over both selections, two commands each; a third try would make it five.
    EXPECT_EQ(reader.commands().size(), 4u);
    EXPECT_EQ(module.rootSelects, 2);
}

TEST_F(FileAccess, StatusWordsMapByTheTable)
{
    // Neighbouring codes can differ in meaning, so SW1 alone does not decide. In 63Cx the last
    // digit is the number of tries left: 63C2 is a wrong PIN, 63C0 a blocked one. 6300 also counts
    // as blocked while 6310 is a success, and 6984 is passed through unchanged.
    const struct
    {
        unsigned long sw;
        unsigned int status;
    } table[] = {
        {0x9000, 0},
        {0x6282, 0},
        {0x6110, 0},
        {0x6A82, static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND)},
        {0x6982, static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION)},
        {0x6404, static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION)},
        {0x6988, static_cast<unsigned int>(SCARD_W_WRONG_CHV)},
        {0x63C2, static_cast<unsigned int>(SCARD_W_WRONG_CHV)},
        {0x63CF, static_cast<unsigned int>(SCARD_W_WRONG_CHV)},
        {0x63C0, static_cast<unsigned int>(SCARD_W_CHV_BLOCKED)},
        {0x6983, static_cast<unsigned int>(SCARD_W_CHV_BLOCKED)},
        {0x6300, static_cast<unsigned int>(SCARD_W_CHV_BLOCKED)},
        {0x6283, static_cast<unsigned int>(SCARD_W_CHV_BLOCKED)},
        {0x6984, 0x6984u},
        {0x6700, static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER)},
        {0x6A84, static_cast<unsigned int>(SCARD_E_NO_MEMORY)},
        {0x6310, 0},
        {0x6B00, static_cast<unsigned int>(SCARD_E_WRITE_TOO_MANY)},
        {0x6A89, static_cast<unsigned int>(ERROR_FILE_EXISTS)},
        {0x6A88, static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND)},
        {0x6D00, static_cast<unsigned int>(SCARD_E_UNEXPECTED)},
        {0x6C10, static_cast<unsigned int>(SCARD_E_UNEXPECTED)},
    };
    for (const auto& row : table)
    {
        EXPECT_EQ(module.analyseSW(CAPDUResponse(row.sw)), row.status) << std::hex << row.sw;
    }
}

TEST_F(FileAccess, ReadFileUsesTheCacheAndRetriesOnceAfterReauthentication)
{
    std::vector<unsigned char> out(64, 0);
    unsigned char* buffer = out.data();

    // A hit sends nothing.
    module.stored[0x2F00 + 65536 * 2] = {1, 2, 3};
    unsigned int length = 64;
    ASSERT_EQ(module._readFile(0x2F00, &buffer, length, 2), 0u);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(out[2], 3);
    EXPECT_TRUE(reader.commands().empty());
    // A hit skips the selection as well as the read.
    EXPECT_EQ(module.selectCalls, 0);

    // A miss reads the card, once more after 6982 when the user is logged
    // in, and stores what it read.
    module.fileSize = 20;
    module.setAuthenticated(1);
    reader.queueResponse(answer(0x6982));
    reader.queueResponse(answer(SW_9000, 20, 0x42));
    length = 64;
    ASSERT_EQ(module._readFile(0x5031, &buffer, length, 0), 0u);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(module.reAuthCalls, 1);
    // The refused read and its repeat; selections are stubbed and do not reach the reader.
    EXPECT_EQ(reader.commands().size(), 2u);
    ASSERT_EQ(module.stored.count(0x5031), 1u);
    EXPECT_EQ(module.stored[0x5031].size(), 20u);

    // Not logged in: 6982 is the answer.
    module.setAuthenticated(0);
    reader.queueResponse(answer(0x6982));
    length = 64;
    // A new identifier is needed, because 0x5031 is now stored and would be served without asking
    // the card.
    EXPECT_EQ(module._readFile(0x5032, &buffer, length, 0),
              static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    // Still the one from the earlier read: without a login there is nothing to re-present, so no
    // retry takes place.
    EXPECT_EQ(module.reAuthCalls, 1);
}

} // namespace
