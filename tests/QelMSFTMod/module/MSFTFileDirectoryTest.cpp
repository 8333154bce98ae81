// The file directory of the minidriver file system over in-memory card files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Toolbox/Win32Status.h"
#include "module/MsftFileCard.h"
#include "module/MsftTestReader.h"

namespace
{

using namespace msfttest;

// The tests change a directory through the profile's calls and compare two things: the APDUs sent,
// and the profile's copy against the file the in-memory card holds. Each fixture test starts from
// load(), which binds the profile, puts a built directory under file 0x15, has the profile read it
// and then forgets the traffic so far. An addition goes out as several small updates, so both
// order and partial failure matter: the version changes first, and the copy follows each update
// the card took. Requests that cannot fit are refused with this status before anything is sent.
const unsigned int kNoSpace = static_cast<unsigned int>(SCARD_E_NO_MEMORY);

// A directory file of `size` bytes: header, entries from offset 4, names
// from the end backwards (names[0] is slot 1).
Bytes directory(std::size_t size, std::initializer_list<Bytes> entries,
                std::initializer_list<std::string> names, unsigned char version = 0x10)
{
    // Zero filling matters twice: names shorter than 8 bytes end in zeros, and an entry of four
    // zeros counts as free.
    Bytes out(size, 0);
    out[1] = static_cast<unsigned char>(entries.size());
    out[2] = static_cast<unsigned char>(names.size());
    out[3] = version;
    std::size_t at = 4;
    for (const Bytes& entry : entries)
    {
        std::copy(entry.begin(), entry.end(), out.begin() + static_cast<long>(at));
        at += 4;
    }
    std::size_t slot = 1;
    for (const std::string& name : names)
    {
        // Slot n starts at size - 8 * n, so in a 64-byte file slot 1 is at 56 and slot 2 at 48.
        // The copy has no bound of its own, so names must not exceed 8 characters.
        std::memcpy(out.data() + size - 8 * slot, name.data(), name.size());
        ++slot;
    }
    return out;
}

class MSFTFileDirectoryTest : public MsftModuleFixture
{
protected:
    void load(const Bytes& content)
    {
        // The card must answer before the profile is bound, since binding may already talk to the
        // reader. The directory file is put in place afterwards and read explicitly.
        reader.unscripted = [this](const Bytes& apdu) { return card(apdu); };
        ASSERT_EQ(bindProfile(), 0u);
        card.files[0x15] = content;
        profile = module.getMSFTPersoDesc();
        ASSERT_EQ(profile->readFileDirectory(), 0u);
        // Tests count updates and APDUs from zero, so what binding and reading sent is dropped
        // here. This also lets a test call load() again for each row.
        card.updates.clear();
        reader.sent.clear();
    }
    // The copy never differs from what the card holds.
    void expectCopyIsCard() { EXPECT_EQ(profile->getFileDirectory(), card.files[0x15]); }
    // Uses EXPECT because gtest's ASSERT cannot return from a function that yields a value; a
    // missing entry is reported and comes back as whatever the zeroed buffer then holds.
    Bytes entryOf(unsigned char id)
    {
        unsigned char entry[4] = {0, 0, 0, 0};
        EXPECT_TRUE(profile->fileEntry(id, entry)) << int(id);
        return Bytes(entry, entry + 4);
    }

    MsftFileCard card;
    MSFTPersonalisationDesc* profile = nullptr;
};

// Encoding ignores case and reads the two characters after kxc or ksc as a hex container number,
// so "MSCP/KSC1F" gives code F8 and number 1F.
TEST(MSFTPathCodeTest, SpecialPathsHaveTheirCodes)
{
    const struct
    {
        const char* path;
        unsigned char code;
        unsigned char number;
    } rows[] = {
        {"cardid", 0xFF, 0},
        {"cardcf", 0xFE, 0},
        {"CARDAPPS", 0xFD, 0},
        {"mscp", 0xFC, 0},
        {"mscp/cmapfile", 0xFB, 0},
        {"mscp/msroots", 0xFA, 0},
        {"mscp/kxc0a", 0xF9, 0x0A},
        {"MSCP/KSC1F", 0xF8, 0x1F},
        // Nine characters, no hex digit: no code; the reading stops at 'g'.
        {"mscp/kxc0", 0, 0},
        {"mscp/kxcgg", 0, 0},
        {"mscp/kxc0g", 0xF9, 0},
        {"mscp/abc", 0, 0},
        {"mkci", 0, 0},
    };
    for (const auto& row : rows)
    {
        // Both outputs start at 0x55, a value in no row, so a path without a code must still write
        // zeros to them.
        unsigned char code = 0x55;
        unsigned char number = 0x55;
        MSFTPersonalisationDesc::encodeSpecialPath(VfsPath(row.path), code, number);
        EXPECT_EQ(code, row.code) << row.path;
        EXPECT_EQ(number, row.number) << row.path;
        // "mscp/kxc0g" is left out of the round trip: it encodes as F9 with number 0, the same
        // pair as "mscp/kxc00", so decoding cannot give the 'g' back.
        if (row.code != 0 && row.path != std::string("mscp/kxc0g"))
        {
            EXPECT_EQ(MSFTPersonalisationDesc::decodeSpecialPath(code, number), VfsPath(row.path))
                << row.path;
        }
    }
    // F7 lies just below F8, the lowest code in the table.
    EXPECT_TRUE(MSFTPersonalisationDesc::decodeSpecialPath(0xF7, 0).isInvalid());
}

TEST_F(MSFTFileDirectoryTest, PathsDecodeFromCodesAndNames)
{
    // The slots become 1 = kxc03, 2 = mscp and 3 = mkci. A pair of bytes below is directory slot
    // then file slot, so (2, 1) reads "mscp/kxc03", while a zero second byte leaves one name at
    // the root, as (3, 0) does for "mkci".
    load(directory(64, {}, {"kxc03", "mscp", "mkci"}));
    const struct
    {
        unsigned char first;
        unsigned char second;
        const char* path;
    } rows[] = {
        {0xFB, 0, "mscp/cmapfile"},
        {0xF8, 0x1F, "mscp/ksc1f"},
        {2, 1, "mscp/kxc03"},
        {3, 0, "mkci"},
        {2, 2, "mscp/mscp"},
        // A slot beyond the names in use names nothing.
        {4, 0, ""},
        {4, 1, ""},
        {0, 0, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(profile->decodePath(row.first, row.second).asString(), row.path)
            << int(row.first) << "/" << int(row.second);
}

// An entry is two identifier bytes followed by the two path bytes. A name slot is in use when some
// entry's path bytes refer to it, whatever text it still holds.
TEST_F(MSFTFileDirectoryTest, AddingAPathReusesNamesAndFreeSlots)
{
    const struct
    {
        const char* what;
        Bytes third;        // entry 3 of three
        unsigned char slot; // where "abc" goes
        unsigned int names; // S after
    } rows[] = {
        // Slot 2 is referenced by no entry: "abc" replaces it.
        {"free slot", {0x00, 0x00, 0x00, 0x00}, 2, 2},
        // Slot 2 is the file name of entry 3: a third slot is made.
        {"new slot", {0x07, 0x00, 0x01, 0x02}, 3, 3},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        load(directory(64, {{0x03, 0x00, 0xFE, 0x00}, {0x05, 0x00, 0xFB, 0x00}, row.third}, {"mscp", "old"}));
        ASSERT_EQ(profile->addFileEntry(0x09, 0x00, VfsPath("mscp/abc")), 0u);
        const Bytes& dir = profile->getFileDirectory();
        // The default version 0x10 goes up by one for the whole addition, not once per update.
        EXPECT_EQ(dir[3], 0x11);
        EXPECT_EQ(dir[2], row.names);
        EXPECT_EQ(entryOf(0x09), (Bytes{0x09, 0x00, 0x01, row.slot}));
        EXPECT_EQ(profile->decodePath(0x01, row.slot), VfsPath("mscp/abc"));
        // The version first; "mscp" itself is not written again.
        ASSERT_FALSE(card.updates.empty());
        // Offset 3 is the version byte. Offset 64 - 8 = 56, excluded in the loop, is slot 1 with
        // "mscp", which the new entry merely refers to.
        EXPECT_EQ(card.updates[0].offset, 3);
        for (const auto& update : card.updates)
            EXPECT_NE(update.offset, 64 - 8);
        expectCopyIsCard();
    }
}

// One entry and no names become two entries and one name: "mkci" takes slot 1, and the second path
// byte is 0 because the file sits at the root. The profile finds the file's identifier from the
// new entry at once.
TEST_F(MSFTFileDirectoryTest, AnEntryIsAppendedWhenNoneIsFree)
{
    load(directory(64, {{0x03, 0x00, 0xFE, 0x00}}, {}));
    ASSERT_EQ(profile->addFileEntry(0x06, 0x00, VfsPath("mkci")), 0u);
    const Bytes& dir = profile->getFileDirectory();
    EXPECT_EQ(dir[1], 2);
    EXPECT_EQ(dir[2], 1);
    EXPECT_EQ(entryOf(0x06), (Bytes{0x06, 0x00, 0x01, 0x00}));
    EXPECT_EQ(profile->getMkciSFI(), 0x06);
    expectCopyIsCard();
}

// A certificate path needs no name slot, as its code and number fill the path bytes. Its
// identifier is 0x30 plus the container number, here 0x31 for kxc01 and 0x32 for ksc02, so kxc and
// ksc of the same number would share one.
TEST_F(MSFTFileDirectoryTest, CertificatePathsGetAnEntryAndNoFile)
{
    load(directory(64, {}, {}));
    for (const char* path : {"mscp/kxc01", "mscp/ksc02", "mscp/kxc00"})
        ASSERT_EQ(profile->createNewFile(VfsPath(path), 1000), 0u) << path;
    EXPECT_EQ(entryOf(0x31), (Bytes{0x31, 0x00, 0xF9, 0x01}));
    EXPECT_EQ(entryOf(0x32), (Bytes{0x32, 0x00, 0xF8, 0x02}));
    // The first container's certificate stays listed under the default base.
    EXPECT_EQ(entryOf(0x30), (Bytes{0x30, 0x00, 0xF9, 0x00}));
    // The tag's middle byte tells the kinds apart, 01 for kxc and 02 for ksc, and the last byte is
    // the container number: ksc02 gives FE0202.
    EXPECT_EQ(profile->tagForEntry(entryOf(0x32).data()), 0xFE0202u);
    EXPECT_EQ(profile->tagForPath(VfsPath("mscp/kxc01")), 0xFE0101u);
    // E0 is the creation command; the one file on the card is still the directory itself.
    EXPECT_TRUE(reader.withIns(0xE0).empty());
    EXPECT_EQ(card.files.size(), 1u);
}

TEST_F(MSFTFileDirectoryTest, OtherPathsGetTheFirstFreeIdentifierAndAFile)
{
    // Identifiers 06 and 07 are taken, so the next one, 08, is expected.
    load(directory(64, {{0x06, 0x00, 0xFE, 0x00}, {0x07, 0x00, 0xFB, 0x00}}, {}));
    ASSERT_EQ(profile->createNewFile(VfsPath(nullptr, "mkci"), 42), 0u);
    ASSERT_EQ(reader.withIns(0xE0).size(), 1u);
    // The size sent is 002C, 44 bytes for the 42 requested, which is also the length the card's
    // new file must have.
    EXPECT_EQ(velkatest::toHex(reader.withIns(0xE0)[0]), "80E00000074000"
                                                         "2CFF02FF02");
    EXPECT_EQ(profile->getMkciSFI(), 0x08);
    EXPECT_EQ(card.files[0x08].size(), 44u);
    expectCopyIsCard();
}

TEST_F(MSFTFileDirectoryTest, ARefusedCreationTakesItsEntryBack)
{
    // The card already holds a file under the first free identifier.
    load(directory(64, {}, {}));
    // The file is missing from the directory, so the search still offers 06 and the conflict shows
    // only when the card refuses to create it. By then the entry has been added and must be
    // removed, or the directory would list someone else's file as mkci.
    card.files[0x06] = Bytes(4, 0);
    EXPECT_EQ(profile->createNewFile(VfsPath("mkci"), 42), static_cast<unsigned int>(ERROR_FILE_EXISTS));
    unsigned char entry[4];
    EXPECT_FALSE(profile->fileEntry(0x06, entry));
    EXPECT_EQ(int(profile->getMkciSFI()), int(MSFTCardModule::NO_FILE));
    expectCopyIsCard();
}

TEST_F(MSFTFileDirectoryTest, NoIdentifierLeftIsNoSpace)
{
    std::vector<Bytes> entries;
    Bytes content(200, 0);
    unsigned char count = 0;
    // Takes up each identifier from 2 to 31 that the reserved mask leaves open. At most 30 entries
    // end at byte 4 + 4 * 30 = 124 of 200, so the refusal comes from the identifiers and not from
    // a lack of room.
    for (unsigned int sfi = 2; sfi <= 31; ++sfi)
    {
        if ((MSFTPersonalisationDesc::RESERVED_SFI_MASK & (1u << sfi)) != 0)
            continue;
        const Bytes entry{static_cast<unsigned char>(sfi), 0x00, 0xFE, 0x00};
        std::copy(entry.begin(), entry.end(), content.begin() + 4 + 4 * count++);
    }
    content[1] = count;
    load(content);
    EXPECT_EQ(profile->createNewFile(VfsPath("mkci"), 42), kNoSpace);
    EXPECT_TRUE(reader.sent.empty());
}

// The 28 bytes are a header of 4, four entries of 4 and one name of 8. No entry is zero, so none
// can be reused. "mscp/kxc01" needs no name but still needs an entry, which would start at 20,
// where the name begins. In the 300-byte file slot 1 would be at 292.
TEST_F(MSFTFileDirectoryTest, NoRoomWritesNothing)
{
    const struct
    {
        const char* what;
        Bytes content;
        const char* path;
    } rows[] = {
        // Four entries and one name fill 28 bytes: no room for a name.
        {"names meet the entries",
         directory(28, {{0x03, 0, 0xFE, 0}, {0x05, 0, 0xFB, 0}, {0x06, 0, 0x01, 0}, {0x07, 0, 0xFD, 0}},
                   {"mkci"}),
         "abc"},
        // Room for the name, none for a fifth entry.
        {"entries meet the names",
         directory(28, {{0x03, 0, 0xFE, 0}, {0x05, 0, 0xFB, 0}, {0x06, 0, 0x01, 0}, {0x07, 0, 0xFD, 0}},
                   {"mkci"}),
         "mscp/kxc01"},
        // Names past the first 256 bytes cannot be addressed.
        {"beyond 256 bytes", directory(300, {{0x03, 0, 0xFE, 0}}, {}), "abc"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        load(row.content);
        // Certificate paths are added under their own identifier, the others under a free one.
        const unsigned char id = VfsPath(row.path).asString() == "mscp/kxc01" ? 0x31 : 0x09;
        EXPECT_EQ(profile->addFileEntry(id, 0x00, VfsPath(row.path)), kNoSpace);
        EXPECT_TRUE(reader.sent.empty());
        EXPECT_EQ(profile->getFileDirectory(), row.content);
        expectCopyIsCard();
    }
}

// The entry is cleared before the count E takes it in, so a stop between E and the final write
// leaves a free entry rather than stale bytes. After a refusal no further update may go out, and
// the copy must show exactly the steps that were taken.
TEST_F(MSFTFileDirectoryTest, ARefusedUpdateLeavesTheCopyAsTheCard)
{
    const Bytes content = directory(64, {{0x03, 0x00, 0xFE, 0x00}}, {"mscp"});
    // Version, S, name, entry cleared, E, entry: refuse each in turn.
    for (int refused = 0; refused < 6; ++refused)
    {
        SCOPED_TRACE(refused);
        load(content);
        card.refuseUpdate = refused;
        // The position to refuse is counted from zero within one addition, so the counter restarts
        // for every round.
        card.updatesSeen = 0;
        EXPECT_EQ(profile->addFileEntry(0x09, 0x00, VfsPath("mscp/abc")),
                  static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
        EXPECT_EQ(card.updatesSeen, static_cast<unsigned>(refused + 1));
        expectCopyIsCard();
    }
}

TEST_F(MSFTFileDirectoryTest, RemovingAnEntryClearsItAfterANewVersion)
{
    // Version 0xFF makes the one-byte counter wrap to 00 on the removal.
    load(directory(64, {{0x03, 0x00, 0xFE, 0x00}, {0x31, 0x00, 0xF9, 0x01}}, {}, 0xFF));
    // Removing an identifier that is not listed succeeds without touching the card or the version.
    EXPECT_EQ(profile->removeFileEntry(0x44), 0u);
    EXPECT_TRUE(reader.sent.empty());
    ASSERT_EQ(profile->removeFileEntry(0x31), 0u);
    ASSERT_EQ(card.updates.size(), 2u);
    EXPECT_EQ(card.updates[0].offset, 3);
    EXPECT_EQ(card.updates[0].data, Bytes{0x00});
    // The second entry is at 4 + 4 * 1 = 8. It is zeroed in place and the count stays, so later
    // entries would not move and the place can be reused.
    EXPECT_EQ(card.updates[1].offset, 8);
    EXPECT_EQ(card.updates[1].data, Bytes(4, 0));
    unsigned char entry[4];
    EXPECT_FALSE(profile->fileEntry(0x31, entry));
    expectCopyIsCard();
}

} // namespace
