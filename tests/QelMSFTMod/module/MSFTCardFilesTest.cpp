// cardcf, mscp/cmapfile and mkci over in-memory card files.
#include <gtest/gtest.h>

#include <cstring>

#include "LogicalCardView/CKeyContainer.h"
#include "Objects/CKeyPair.h"
#include "module/MsftFileCard.h"
#include "module/MsftTestReader.h"
#include "objects/CFakePrivateKey.h"

namespace
{

using namespace msfttest;

// Checks how the profile keeps three card files up to date: the change counters, the container
// records and the list of index and value pairs. Commands without a scripted answer pass from the
// reader to the in-memory card, which changes its files and logs each accepted write in updates.
// The tests then compare the card's bytes, the order of writes and the profile's own copy. To make
// a write fail, refuseUpdate gives its position counted from 0, and updatesSeen has to be set back
// to 0 before a new count.
const unsigned int kBadParameter = static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
const unsigned int kRefused = static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION);
// Within a record the flags are at byte 160, the signature key size at 162 and the exchange key
// size at 164, both sizes low byte first. A full file is the two length bytes and 20 records, 2 +
// 20 * 168 = 3362 bytes.
const std::size_t kRecord = 168;

// A directory naming cardcf (3), cmapfile (5) and, when asked, mkci (6).
Bytes directoryWith(bool mkci)
{
    Bytes out(64, 0);
    // Each entry takes four bytes: the file's number comes first, and the last two are what
    // decodePath turns into a path. Without mkci only the first two entries, 8 bytes, are copied.
    const Bytes entries = velkatest::fromHex("03 00 FE 00 05 00 FB 00 06 00 01 00");
    out[1] = mkci ? 3 : 2;
    out[2] = mkci ? 1 : 0;
    std::copy(entries.begin(), entries.begin() + (mkci ? 12 : 8), out.begin() + 4);
    if (mkci)
        std::memcpy(out.data() + 56, "mkci", 4);
    return out;
}

Bytes record(const CBuffer& file, unsigned int index)
{
    // Records count from 1 and follow the two length bytes, so record 1 starts at byte 2 and
    // record 2 at byte 170.
    const unsigned char* at = file.GetLPBYTE() + 2 + kRecord * (index - 1);
    return Bytes(at, at + kRecord);
}

class MSFTCardFilesTest : public MsftModuleFixture
{
protected:
    void SetUp() override
    {
        MsftModuleFixture::SetUp();
        reader.unscripted = [this](const Bytes& apdu) { return card(apdu); };
        ASSERT_EQ(bindProfile(), 0u);
        profile = module.getMSFTPersoDesc();
        // The files are put in place after the bind, so the profile has to fetch their contents in
        // the calls under test.
        card.files[0x03] = velkatest::fromHex("00 06 01 00 05 00 FF 00");
        card.files[0x05] = Bytes(2 + 20 * kRecord, 0);
    }
    void loadDirectory(bool mkci)
    {
        card.files[0x15] = directoryWith(mkci);
        ASSERT_EQ(profile->readFileDirectory(), 0u);
    }
    // Forgets the logged writes and commands, but leaves updatesSeen and refuseUpdate alone; tests
    // that refuse a write reset those themselves.
    void restart()
    {
        card.updates.clear();
        reader.sent.clear();
    }
    // A container whose pair of `keySpec` has a private key; `decrypts` sets
    // that key's decrypt flag.
    void withPair(CKeyContainer& container, unsigned int keySpec, unsigned int size, bool decrypts)
    {
        // The fixture owns the key through keys, and the container gets a bare pointer. The
        // containers are locals of the test bodies, so the key outlives them.
        CFakePrivateKey* key = new CFakePrivateKey();
        key->setDecrypt(decrypts ? 1 : 0);
        keys.emplace_back(key);
        container.createKeyPair(keySpec, size, nullptr, key);
    }

    MsftFileCard card;
    MSFTPersonalisationDesc* profile = nullptr;
    std::vector<std::unique_ptr<CFakePrivateKey>> keys;
};

TEST_F(MSFTCardFilesTest, CardCfCountersCarry)
{
    // Two 16-bit counters, low byte first, fill the last four bytes. 05 00 becomes 06 00, and FF
    // 00, which is 255, becomes 00 01, which is 256.
    ASSERT_EQ(profile->updateCardCf(), 0u);
    EXPECT_EQ(velkatest::toHex(card.files[0x03]), "0006010006000001");
    card.files[0x03] = velkatest::fromHex("00 06 01 00 FF FF FF FF");
    // Each counter wraps from 65535 to 0 on its own; a carry from the first into the second would
    // leave 1 there.
    ASSERT_EQ(profile->updateCardCf(), 0u);
    EXPECT_EQ(velkatest::toHex(card.files[0x03]), "0006010000000000");
    // A short cardcf has no counters: nothing is written.
    card.files[0x03] = velkatest::fromHex("00 06 01");
    restart();
    EXPECT_EQ(profile->updateCardCf(), 0u);
    EXPECT_TRUE(card.updates.empty());
}

TEST_F(MSFTCardFilesTest, RecordsOfContainers)
{
    CKeyContainer first(nullptr, 1, 2048);
    first.setName("first");
    withPair(first, 2, 2048, false);
    ASSERT_EQ(profile->updateCMapFile(1, &first), 0u);
    const CBuffer& cmap = profile->getCMapFile();
    Bytes expected(kRecord, 0);
    std::memcpy(expected.data(), "first", 5);
    // Bit 0 marks the record as valid and bit 1 as the default container, which the only record in
    // use also is.
    expected[160] = 0x03;
    // 2048 is 0x0800, stored low byte first as 00 08 in the signature field, since the pair has
    // key spec 2.
    expected[162] = 0x00;
    expected[163] = 0x08;
    EXPECT_EQ(record(cmap, 1), expected);
    // The length ahead of the records is stored high byte first, unlike the sizes inside them: one
    // record, 168 bytes, is 00 A8.
    EXPECT_EQ(velkatest::toHex(Bytes(card.files[0x05].begin(), card.files[0x05].begin() + 2)), "00A8");
    EXPECT_EQ(velkatest::toHex(card.files[0x03]), "0006010006000001");

    // An exchange pair that decrypts sizes the exchange field; the flags say
    // valid only now that another record is in use.
    CKeyContainer second(nullptr, 2, 1024);
    second.setName("second");
    withPair(second, 1, 1024, true);
    ASSERT_EQ(profile->updateCMapFile(2, &second), 0u);
    Bytes secondRecord = record(profile->getCMapFile(), 2);
    EXPECT_EQ(secondRecord[160], 0x01);
    // The signature field stays zero, and 1024, which is 0x0400, appears as 00 04 in the exchange
    // field.
    EXPECT_EQ(velkatest::toHex(Bytes(secondRecord.begin() + 162, secondRecord.begin() + 166)), "00000004");
    EXPECT_EQ(profile->getCMapRecordsInUse(), 2u);

    // One that cannot decrypt goes to the signature field.
    CKeyContainer third(nullptr, 3, 1024);
    withPair(third, 1, 1024, false);
    ASSERT_EQ(profile->updateCMapFile(3, &third), 0u);
    const Bytes thirdRecord = record(profile->getCMapFile(), 3);
    EXPECT_EQ(velkatest::toHex(Bytes(thirdRecord.begin() + 162, thirdRecord.begin() + 166)), "00040000");
    // Three records: 3 * 168 = 504, which is 0x01F8.
    EXPECT_EQ(velkatest::toHex(Bytes(card.files[0x05].begin(), card.files[0x05].begin() + 2)), "01F8");
}

TEST_F(MSFTCardFilesTest, LengthFollowsTheLastRecordInUse)
{
    CKeyContainer container(nullptr, 2, 2048);
    withPair(container, 2, 2048, false);
    ASSERT_EQ(profile->updateCMapFile(2, &container), 0u);
    // The empty first record counts too, as the length reaches to the end of the last one in use:
    // 2 * 168 = 336, which is 0x0150.
    EXPECT_EQ(velkatest::toHex(Bytes(card.files[0x05].begin(), card.files[0x05].begin() + 2)), "0150");
    // Removing the only container: a zero record and the length 0.
    restart();
    ASSERT_EQ(profile->updateCMapFile(2, nullptr), 0u);
    EXPECT_EQ(card.files[0x05], Bytes(2 + 20 * kRecord, 0));
    EXPECT_EQ(profile->getCMapRecordsInUse(), 0u);
    ASSERT_GE(card.updates.size(), 2u);
    // The length is the second write, after the record area, so a refused record write leaves the
    // old length standing.
    EXPECT_EQ(card.updates[1].data, (Bytes{0x00, 0x00}));
}

TEST_F(MSFTCardFilesTest, RecordsOutsideTheFileAreNotWritten)
{
    CKeyContainer container(nullptr, 1, 2048);
    // These are the neighbours of the valid range, 1 to 20.
    for (unsigned int index : {0u, 21u})
    {
        restart();
        EXPECT_EQ(profile->updateCMapFile(index, &container), kBadParameter) << index;
        EXPECT_TRUE(card.updates.empty()) << index;
    }
    // A card file with room for two records.
    card.files[0x05] = Bytes(2 + 2 * kRecord, 0);
    restart();
    // The limit comes from the size of the card's file, not from a fixed 20: this one has 338
    // bytes, and record 3 would end at byte 506.
    EXPECT_EQ(profile->updateCMapFile(3, &container), kBadParameter);
    EXPECT_TRUE(card.updates.empty());
    EXPECT_EQ(profile->updateCMapFile(2, &container), 0u);
}

TEST_F(MSFTCardFilesTest, FirstFailingWriteIsReported)
{
    CKeyContainer container(nullptr, 1, 2048);
    withPair(container, 2, 2048, false);
    // The record area refused: nothing else is written, and the copy is the card's.
    card.refuseUpdate = 0;
    EXPECT_EQ(profile->updateCMapFile(1, &container), kRefused);
    EXPECT_TRUE(card.updates.empty());
    EXPECT_EQ(profile->getCMapRecordsInUse(), 0u);
    // The length refused.
    card.updatesSeen = 0;
    card.refuseUpdate = 1;
    EXPECT_EQ(profile->updateCMapFile(1, &container), kRefused);
    // The record area was accepted and logged before the length was refused.
    EXPECT_EQ(card.updates.size(), 1u);
    // cardcf is not counted for a change that did not complete.
    EXPECT_EQ(velkatest::toHex(card.files[0x03]), "0006010005"
                                                  "00FF00");
}

TEST_F(MSFTCardFilesTest, MissingMkciIsCreated)
{
    loadDirectory(false);
    restart();
    ASSERT_EQ(profile->updateMkciFile(3, 2), 0u);
    ASSERT_EQ(reader.withIns(0xE0).size(), 1u);
    // The size asked for is 00 2C, which is 44 bytes: the two length bytes and room for 21 pairs.
    EXPECT_EQ(velkatest::toHex(reader.withIns(0xE0)[0]), "80E0000007"
                                                         "30002CFF02FF02");
    const Bytes& mkci = card.files[0x06];
    ASSERT_EQ(mkci.size(), 44u);
    // The length 2 counts the list alone, without its own two bytes; then comes the pair 03 02,
    // index 3 with value 2.
    EXPECT_EQ(velkatest::toHex(Bytes(mkci.begin(), mkci.begin() + 4)), "00020302");
    EXPECT_EQ(profile->getMkci().find(3), 2u);
    // Read back as the next process would.
    ASSERT_EQ(profile->readMkciFile(), 0u);
    EXPECT_EQ(profile->getMkci().getMap(), (std::map<uint32_t, uint32_t>{{3, 2}}));
}

TEST_F(MSFTCardFilesTest, AnEntryWithoutItsFileMakesWayForTheNewMkci)
{
    loadDirectory(true);
    restart();
    ASSERT_EQ(profile->updateMkciFile(1, 2), 0u);
    // The file that the directory named was not on the card, so it is created, and the new one
    // takes the same number again.
    EXPECT_EQ(profile->getMkciSFI(), 0x06);
    ASSERT_EQ(reader.withIns(0xE0).size(), 1u);
    ASSERT_EQ(card.files[0x06].size(), 44u);
    EXPECT_EQ(velkatest::toHex(Bytes(card.files[0x06].begin(), card.files[0x06].begin() + 4)), "00020102");
    // One mkci entry, not two.
    unsigned int entries = 0;
    const Bytes& dir = profile->getFileDirectory();
    // The loop covers as many entries as byte 1 says. An entry whose file number is 0 is not
    // counted, so a cleared slot does no harm.
    for (unsigned int i = 0; i < dir[1]; ++i)
        entries += profile->decodePath(dir[4 + 4 * i + 2], dir[4 + 4 * i + 3]) == VfsPath("mkci") &&
                   dir[4 + 4 * i] != 0;
    EXPECT_EQ(entries, 1u);
}

TEST_F(MSFTCardFilesTest, RemovingAnIndexClearsTheOldList)
{
    loadDirectory(true);
    card.files[0x06] = Bytes(44, 0);
    const Bytes list = velkatest::fromHex("00 04 01 01 02 02");
    std::copy(list.begin(), list.end(), card.files[0x06].begin());
    restart();
    // The value 0 removes the index. The list 01 01 02 02 shrinks to 01 01 in three writes: four
    // zeros over the old list, the new list, and the length last. Without the zeros the old pair
    // 02 02 would stay behind the shorter list.
    ASSERT_EQ(profile->updateMkciFile(2, 0), 0u);
    ASSERT_EQ(card.updates.size(), 3u);
    EXPECT_EQ(card.updates[0].offset, 2);
    EXPECT_EQ(card.updates[0].data, Bytes(4, 0));
    EXPECT_EQ(card.updates[1].offset, 2);
    EXPECT_EQ(card.updates[1].data, (Bytes{0x01, 0x01}));
    EXPECT_EQ(card.updates[2].offset, 0);
    EXPECT_EQ(card.updates[2].data, (Bytes{0x00, 0x02}));
    // The first refused write is the answer; the copy is read again.
    restart();
    // The three writes above have been counted already, so without this reset position 0 would
    // never come up again.
    card.updatesSeen = 0;
    card.refuseUpdate = 0;
    EXPECT_EQ(profile->updateMkciFile(1, 0), kRefused);
    EXPECT_TRUE(card.updates.empty());
    EXPECT_EQ(profile->getMkci().find(1), 1u);
}

TEST_F(MSFTCardFilesTest, ListsBeyondTheFileAreRefused)
{
    loadDirectory(true);
    card.files[0x06] = velkatest::fromHex("00 02 01 01");
    restart();
    // The file is full with its 4 bytes; a second pair would need 2 + 4 = 6. The request is turned
    // down before any write, and the profile still knows only index 1.
    EXPECT_EQ(profile->updateMkciFile(2, 1), static_cast<unsigned int>(SCARD_E_NO_MEMORY));
    EXPECT_TRUE(card.updates.empty());
    EXPECT_EQ(profile->getMkci().getMap(), (std::map<uint32_t, uint32_t>{{1, 1}}));
}

TEST_F(MSFTCardFilesTest, CleaningKeepsTheLengths)
{
    loadDirectory(true);
    card.files[0x06] = velkatest::fromHex("00 02 01 01 00 00");
    card.files[0x05][1] = 0xA8;
    card.files[0x05][2] = 0x41;
    ASSERT_EQ(profile->readMkciFile(), 0u);
    EXPECT_EQ(profile->cleanCardCf(), 0u);
    // The first two bytes stay, and everything from byte 2 on becomes zero, both counters
    // included.
    EXPECT_EQ(velkatest::toHex(card.files[0x03]), "0006000000000000");
    EXPECT_EQ(profile->cleanCMapFile(), 0u);
    Bytes cmap(2 + 20 * kRecord, 0);
    cmap[1] = 0xA8;
    // Here the length 00 A8 survives while the records behind it are wiped, 0x41 at byte 2 among
    // them.
    EXPECT_EQ(card.files[0x05], cmap);
    EXPECT_EQ(profile->cleanMkci(), 0u);
    // For this file the list's own length is zeroed too; what stays is the file's size of 6 bytes.
    EXPECT_EQ(card.files[0x06], Bytes(6, 0));
    EXPECT_EQ(profile->getMkci().size(), 0u);
}

} // namespace
