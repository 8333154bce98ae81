// Data objects, discovery objects and card files of the minidriver module.
#include <gtest/gtest.h>

#include "CacheTestScope.h"
#include "CardModule/CGlobalCache.h"
#include "module/MsftTestReader.h"

namespace
{

using namespace msfttest;

// Adds nothing to the shared fixture: the tests work on its module and on the scripted reader
// behind it. The type gives these tests a suite name of their own, and gtest constructs a fresh
// fixture object for each of them.
class MSFTDataObjectsTest : public MsftModuleFixture
{
};

// Copies the buffer's range into a vector so that expectations compare contents and can print
// them. A length of zero gives an empty vector.
Bytes bytesOf(const CBuffer& buffer)
{
    return Bytes(buffer.GetLPBYTE(), buffer.GetLPBYTE() + buffer.GetLength());
}

TEST_F(MSFTDataObjectsTest, TagListInWholeBytes)
{
    // The data field is 5C, the number of tag bytes, then the tag without leading zero bytes.
    // 0x3FF3 takes two bytes, so the field is 5C 02 3F F3 and Lc is 04. 0x0A0100 keeps its first
    // byte whole as 0A, and 0x5 is sent as 05. The closing 00 is Le.
    const struct
    {
        unsigned int tag;
        const char* command;
    } rows[] = {{0x7E, "00CB3FFF035C017E00"},
                {0x3FF3, "00CB3FFF045C023FF300"},
                {0xFE0001, "00CB3FFF055C03FE000100"},
                {0x0A0100, "00CB3FFF055C030A010000"},
                {0x5, "00CB3FFF035C010500"}};
    for (const auto& row : rows)
    {
        // The reader's log grows with each command, so it is emptied to make sent[0] the command
        // of this row.
        reader.sent.clear();
        CBuffer out;
        module.readDataObject(row.tag, out);
        // This has to be an ASSERT, because the next line indexes the log and would run past its
        // end if nothing was sent.
        ASSERT_EQ(reader.sent.size(), 1u) << row.command;
        EXPECT_EQ(velkatest::toHex(reader.sent[0]), row.command);
    }
}

TEST_F(MSFTDataObjectsTest, ReadErrorEmptiesTheOutput)
{
    reader.answer("00 CB 3F FF 04 5C 02 3F F6", "6A 82");
    // The output starts with two bytes in it, so a length of 0 afterwards shows that the failed
    // read cleared it and did not merely leave it unfilled.
    CBuffer out(fromHex("01 02").data(), 2);
    EXPECT_EQ(module.readDataObject(0x3FF6, out), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_EQ(out.GetLength(), 0);
}

TEST_F(MSFTDataObjectsTest, CardCacheServesTheSecondRead)
{
    // Declared before the buffers and the reads, so the scope stays alive until the test has
    // finished with the cache.
    CacheTestScope scope;
    // The cache files copies under the token's serial number.
    useCardCache(scope);
    reader.answer("00 CB 3F FF 04 5C 02 3F F3", "53 03 01 02 03 90 00");
    // Beyond the 4096-byte read-back buffer: read from the card again, whole.
    Bytes big = {0x53, 0x82, 0x13, 0x84};
    // The header 53 82 13 84 states 0x1384, which is 5000 content bytes, so the whole object has
    // 5004. The counting pattern makes a shifted or shortened copy compare unequal.
    for (int i = 0; i < 5000; ++i)
        big.push_back(static_cast<unsigned char>(i));
    reader.answer("00 CB 3F FF 05 5C 03 FE 01 05", big, "90 00");
    for (unsigned int tag : {0x3FF3u, 0xFE0105u})
    {
        reader.sent.clear();
        CBuffer first;
        CBuffer second;
        ASSERT_EQ(module.readDataObject(tag, first), 0u);
        ASSERT_EQ(module.readDataObject(tag, second), 0u);
        EXPECT_EQ(bytesOf(first), bytesOf(second));
        // The small object needs one command for two reads, since the second is served from the
        // cache. The large one needs two, one for each read, and both reads must still agree.
        EXPECT_EQ(reader.sent.size(), tag == 0x3FF3u ? 1u : 2u) << std::hex << tag;
    }
}

TEST_F(MSFTDataObjectsTest, DiscoveryObjectSetsThePinUsage)
{
    // The first byte of 5F2F and then the second choose the result: 60 20 gives 8 and the global
    // PIN, 60 10 gives 4 and the local one, and 40 00 gives 2. An empty 7E counts like 40 00. In
    // the last row 5F2F claims five bytes where two follow, so its 60 20 is not taken and the
    // result equals that of 60 00.
    const struct
    {
        const char* answer;
        unsigned int bits;
        bool local;
        unsigned int defaultPin;
    } rows[] = {
        {"7E 00 90 00", 2, true, 0},
        {"7E 04 5F 2F 02 60 20 90 00", 8, false, 1},
        {"7E 04 5F 2F 02 60 10 90 00", 4, true, 0},
        {"7E 04 5F 2F 02 40 00 90 00", 2, true, 0},
        {"7E 04 5F 2F 02 60 00 90 00", 0, false, 1},
        // An element running past the answer ends the walk.
        {"7E 05 5F 2F 05 60 20 90 00", 0, false, 1},
    };
    for (const auto& row : rows)
    {
        // The object is read once per module, so a module shared by the rows would keep the first
        // answer. The reader is declared before the module that holds its address and is therefore
        // destroyed after it.
        CMsftReader discoveryReader;
        discoveryReader.answer(GET_DISCOVERY, row.answer);
        MSFTCardModule discoveryModule;
        discoveryModule.setReader(&discoveryReader);
        ASSERT_EQ(discoveryModule.instanciatePersoDesc(), 0u) << row.answer;
        EXPECT_TRUE(discoveryModule.isDiscoverObjectRead());
        EXPECT_EQ(discoveryModule.getPinUsageBits(), row.bits) << row.answer;
        EXPECT_EQ(discoveryModule.useLocalPIN(), row.local) << row.answer;
        EXPECT_EQ(discoveryModule.getDefaultPin(), row.defaultPin) << row.answer;
        // Read once.
        discoveryReader.sent.clear();
        EXPECT_EQ(discoveryModule.readDiscoverObject(), 0u);
        EXPECT_TRUE(discoveryReader.sent.empty());
    }
}

TEST_F(MSFTDataObjectsTest, GlobalPinIsQueriedWhenItIsPrimary)
{
    // Usage 60 20 makes the global PIN primary, which is why the status query below goes out with
    // P2 00 and not with 80.
    ASSERT_EQ(bindProfile("7E 04 5F 2F 02 60 20 90 00"), 0u);
    reader.answer("00 20 00 00", "90 00");
    // The tries come from offset 10 of this object: two header bytes, eight zero bytes, then 05.
    reader.answer("00 CB 3F FF 04 5C 02 7F 71", "53 0C 00 00 00 00 00 00 00 00 05 05 00 00 90 00");
    unsigned int tries = 0;
    EXPECT_EQ(module.isPinVerified(L"user", &tries), 0u);
    EXPECT_EQ(tries, 5u);
    EXPECT_EQ(reader.count("00 20 00 00"), 1u);
    EXPECT_EQ(reader.count("00 20 00 80"), 0u);
    // A counter object without byte 10 gives no count.
    reader.answer("00 CB 3F FF 04 5C 02 7F 71", "53 08 00 00 00 00 00 00 00 00 90 00");
    // The PIN still counts as verified here. Only the count is unknown, which is reported as
    // 0xFFFFFFFF and not as an error.
    EXPECT_EQ(module.isPinVerified(L"user", &tries), 0u);
    EXPECT_EQ(tries, 0xFFFFFFFFu);
    // With 63 Cx the status word carries the count itself, so C2 gives 2 tries whatever the
    // counter object holds.
    reader.answer("00 20 00 00", "63 C2");
    EXPECT_EQ(module.isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 2u);
    // Reset so that the value checked next must have been written by the admin query.
    tries = 0;
    EXPECT_EQ(module.isPinVerified(L"admin", &tries), 0u);
    EXPECT_EQ(tries, 0xFFFFFFFFu);
}

TEST_F(MSFTDataObjectsTest, DiscoveryAidIsAdopted)
{
    // Scripted before the bind, because the AID found in tag 4F is selected while the profile is
    // being bound.
    reader.answer("00 A4 04 00 05 A0 00 00 00 01", "90 00");
    ASSERT_EQ(bindProfile("7E 09 4F 05 A0 00 00 00 01 5F 2F 01 40 90 00"), 0u);
    EXPECT_EQ(std::string(static_cast<const char*>(module.getAid())), "A000000001");
    EXPECT_EQ(reader.count("00 A4 04 00 05 A0 00 00 00 01"), 1u);
    EXPECT_EQ(module.getPinUsageBits(), 2u);
}

TEST_F(MSFTDataObjectsTest, DiscoveryReadErrorIsReturned)
{
    reader.answer(GET_DISCOVERY, "6A 82");
    // The card's 6A 82 comes back as the result of the whole call. The object then does not count
    // as read, and the default PIN stays 0.
    EXPECT_EQ(module.instanciatePersoDesc(), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_FALSE(module.isDiscoverObjectRead());
    EXPECT_EQ(module.getDefaultPin(), 0u);
}

TEST_F(MSFTDataObjectsTest, ChvManagementOfTwentyThreeBytes)
{
    Bytes chv = fromHex("53 15 14 00 28");
    // The header 53 15 states 21 bytes, which makes 23 with the header. The user policy is the
    // byte at offset 2 and the SO policy the one at offset 4.
    chv.resize(23, 0x00);
    reader.answer(GET_CHV, chv, "90 00");
    ASSERT_EQ(bindProfile(), 0u);
    EXPECT_EQ(module.getUserPinPolicy(), 0x14);
    EXPECT_EQ(module.getSoPinPolicy(), 0x28);

    CMsftReader shortReader;
    const Bytes shortChv(chv.begin(), chv.begin() + 22);
    shortReader.answer(GET_DISCOVERY, "7E 00 90 00");
    shortReader.answer(GET_CHV, shortChv, "90 00");
    MSFTCardModule shortModule;
    shortModule.setReader(&shortReader);
    ASSERT_EQ(shortModule.instanciatePersoDesc(), 0u);
    // One byte short is not an error: the call succeeds, but the policy is not taken and stays 0.
    EXPECT_EQ(shortModule.readCHVManagement(), 0u);
    EXPECT_EQ(shortModule.getUserPinPolicy(), 0);
}

TEST_F(MSFTDataObjectsTest, KeyContainerDiscovery)
{
    ASSERT_EQ(bindProfile(), 0u);
    // Two records of 12 bytes, 0x18 in all. In the first, bytes 3 to 6 are two big-endian values,
    // 0x0102 and 0x0304. Byte 7 is 0x21, whose lowest bit says that a key is present and whose
    // remainder, 0x20, becomes the flags. Byte 10 is the contactless use condition.
    const Bytes records = fromHex("01 07 05 01 02 03 04 21 01 06 11 06"
                                  "02 11 00 00 00 00 00 00 FF 06 FF 06");
    reader.answer(GET_KEY_CONTAINERS, cat({fromHex("53 18"), records}), "90 00");
    ASSERT_EQ(module.readKeyContainerDiscovery(), 0u);
    // A reference to the profile's own list. Each read below refills it, so the size stays 2 after
    // a second good read and drops to 0 after a failed one.
    std::vector<KeyContainerInfo>& list = module.getMSFTPersoDesc()->getKeyContainers();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].keyReference, 0x01);
    EXPECT_EQ(list[0].algorithm, 0x07);
    EXPECT_EQ(list[0].attribute, 0x05);
    EXPECT_EQ(list[0].firstValue, 0x0102);
    EXPECT_EQ(list[0].secondValue, 0x0304);
    EXPECT_TRUE(list[0].isKey);
    EXPECT_EQ(list[0].flags, 0x20);
    EXPECT_EQ(list[0].useContactless, AccessCondition(0x11));
    EXPECT_FALSE(list[1].isKey);

    // Two-byte and three-byte headers.
    reader.answer(GET_KEY_CONTAINERS, cat({fromHex("53 81 18"), records}), "90 00");
    ASSERT_EQ(module.readKeyContainerDiscovery(), 0u);
    EXPECT_EQ(list.size(), 2u);

    // Not a whole number of records.
    Bytes odd = cat({fromHex("53 19"), records, {0x00}});
    // 0x19 is 25 bytes, two records and one byte over. The whole answer is refused, and no record
    // of it is kept.
    reader.answer(GET_KEY_CONTAINERS, odd, "90 00");
    EXPECT_EQ(module.readKeyContainerDiscovery(), 0xFFFFFFFFu);
    EXPECT_TRUE(list.empty());
    // A stated length past the answer.
    reader.answer(GET_KEY_CONTAINERS, cat({fromHex("53 24"), records}), "90 00");
    // 0x24 is 36, a whole three records, so only the comparison with the 24 bytes present can
    // reject it.
    EXPECT_EQ(module.readKeyContainerDiscovery(), 0xFFFFFFFFu);
    reader.answer(GET_KEY_CONTAINERS, "53 90 00");
    EXPECT_EQ(module.readKeyContainerDiscovery(), 0xFFFFFFFFu);
}

TEST_F(MSFTDataObjectsTest, ContainerDiscovery)
{
    ASSERT_EQ(bindProfile(), 0u);
    // Records of nine bytes: a three-byte tag, a two-byte big-endian size and four access
    // conditions. 0x12 is 18, so there are two of them.
    reader.answer(GET_CONTAINERS, "53 12 FE 01 00 08 00 FF 02 FF 02 FE 01 01 00 10 01 01 01 01 90 00");
    ASSERT_EQ(module.readContainerDiscovery(), 0u);
    std::vector<DataContainerInfo>& list = module.getMSFTPersoDesc()->getDataContainers();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].tag, 0xFE0100u);
    EXPECT_EQ(list[0].size, 0x0800);
    EXPECT_EQ(list[0].readContact, AccessCondition::always);
    EXPECT_EQ(list[1].tag, 0xFE0101u);
    // Ten bytes are one record and one byte over, which fails like the key container list and
    // empties the earlier result.
    reader.answer(GET_CONTAINERS, "53 0A FE 01 00 08 00 FF 02 FF 02 00 90 00");
    EXPECT_EQ(module.readContainerDiscovery(), 0xFFFFFFFFu);
    EXPECT_TRUE(list.empty());
}

TEST_F(MSFTDataObjectsTest, FilesByShortIdentifier)
{
    // P1 0x95 is 0x80 with the short identifier 0x15. The content comes back as it was read, its
    // first two bytes included.
    reader.answer("00 B0 95 00 00 00 00", "00 04 01 02 03 04 90 00");
    CBuffer out;
    ASSERT_EQ(module.readFile(0x95, out), 0u);
    EXPECT_EQ(velkatest::toHex(bytesOf(out)), "000401020304");

    reader.sent.clear();
    // The placeholder for a missing file is refused before any command is sent.
    EXPECT_EQ(module.readFile(MSFTCardModule::NO_FILE, out),
              static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_TRUE(reader.sent.empty());

    // Only the start of the command is given, so this one answer serves both updates below. The
    // offset 0x10 goes out as P2, and writeFile starts at offset 0.
    reader.answer("00 D6", "90 00");
    const Bytes data = fromHex("AA BB");
    EXPECT_EQ(module.updateFile(0x83, 0x10, CBuffer(data.data(), 2)), 0u);
    EXPECT_EQ(velkatest::toHex(reader.sent.back()), "00D6831002AABB");
    EXPECT_EQ(module.writeFile(0x85, CBuffer(data.data(), 2)), 0u);
    EXPECT_EQ(velkatest::toHex(reader.sent.back()), "00D6850002AABB");
}

TEST_F(MSFTDataObjectsTest, DeleteFileReadsItFirst)
{
    reader.answer("00 B0 83", "6A 82");
    // A file that cannot be found has nothing to delete, so the call succeeds after the read
    // alone.
    EXPECT_EQ(module.deleteFile(static_cast<unsigned char>(0x83)), 0u);
    ASSERT_EQ(reader.sent.size(), 1u);
    EXPECT_EQ(velkatest::toHex(reader.sent[0]), "00B08300000000");

    reader.sent.clear();
    reader.answer("00 B0 85", "00 00 90 00");
    // The delete command names no file. The read has to come first, because reading by short
    // identifier makes that file the current one.
    reader.answer("00 E4 00 00 00", "90 00");
    EXPECT_EQ(module.deleteFile(static_cast<unsigned char>(0x85)), 0u);
    ASSERT_EQ(reader.sent.size(), 2u);
    EXPECT_EQ(velkatest::toHex(reader.sent[1]), "00E4000000");

    reader.answer("00 EE 00 00 00", "6A 82");
    // Unlike deleteFile, this call passes the card's 6A 82 on as an error.
    EXPECT_EQ(module.deleteData(), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
}

TEST_F(MSFTDataObjectsTest, ControlParameters)
{
    // With tags 81 and 80 both present, the first row takes 0x100 from 81 and not 0x10 from 80. An
    // 81 of one byte yields size 0. No access value is found in these rows, not even with an 86
    // element, and 0xFFFFFFFF stands for that.
    const struct
    {
        const char* fci;
        unsigned int size;
        unsigned int access;
    } rows[] = {{"62 08 81 02 01 00 80 02 00 10", 0x100, 0xFFFFFFFF},
                {"62 04 80 02 00 10", 0x10, 0xFFFFFFFF},
                {"62 03 81 01 05", 0, 0xFFFFFFFF},
                {"62 0B 80 02 00 20 86 05 01 02 03 04 05", 0x20, 0xFFFFFFFF},
                {"62 00", 0, 0xFFFFFFFF}};
    for (const auto& row : rows)
    {
        const Bytes fci = fromHex(row.fci);
        CBuffer buffer(fci.data(), static_cast<int>(fci.size()));
        EXPECT_EQ(module.getSizeFromFCI(buffer), row.size) << row.fci;
        EXPECT_EQ(module.getAccFromFCI(buffer), row.access) << row.fci;
    }
}

TEST_F(MSFTDataObjectsTest, FilesOutsideTheViewAreNotFound)
{
    ASSERT_EQ(bindProfile(), 0u);
    QEL_CARD_FILE_INFO info{};
    char directory[] = "";
    char file[] = "cardid";
    EXPECT_EQ(module.getFileInfo(directory, file, &info), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    unsigned char* buffer = nullptr;
    // Starts at 7 so that the zero checked below must have been written by the failing call.
    unsigned int length = 7;
    char missing[] = "nodir";
    EXPECT_EQ(module._readFile(missing, file, &buffer, &length, 0),
              static_cast<unsigned int>(SCARD_E_DIR_NOT_FOUND));
    EXPECT_EQ(length, 0u);
}

} // namespace
