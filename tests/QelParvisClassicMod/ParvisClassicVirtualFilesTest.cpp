// Parvis Classic minidriver virtual files and directories on the virtual
// card, through the module's file interface: the cmapfile made up from the
// containers (the default-flag rule, the kept content and its rebuild after
// a container record changed), cmapfile writes into container records, a
// certificate file written, read and deleted, directories created and
// deleted on the card, and a virtual file that stays virtual after a new
// initialisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CParvisClassicPersonalisationDesc.h"
#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "ParvisTestSupport.h"
#include "TestHex.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "cards/parvis/CParvisClassicCardImage.h"

namespace
{

using namespace parvistest;
using parviscard::CParvisClassicCardImage;
using Container = CParvisClassicCardImage::Container;

// The directory in which the tests find the container list (8001), the directory list (8006) and
// the certificate files.
const std::uint16_t kVelka = 0x5011;
const std::uint16_t kMscp = 0x7001;
// One cmapfile entry: the name from byte 0, the flags at 80, and the signature and exchange key
// sizes at 82 and 84.
const unsigned int kEntry = 86;
// One record of the container list on the card: the exchange certificate's identifier at byte 4,
// the flags at 19, the name's length at 20 and the name from 21. It is laid out differently from a
// cmapfile entry, so the two offsets must not be mixed.
const unsigned int kRecord = 101;
const unsigned int kExchange = 1;

CParvisClassicPersonalisationDesc& profileOf(CParvisBench& bench)
{
    // An unchecked downcast, needed for the calls that the common interface does not offer. It
    // holds only while the module builds this profile class.
    return *static_cast<CParvisClassicPersonalisationDesc*>(bench.module.getPersoDesc());
}

// A card with a "mscp" directory whose eflist names the virtual cmapfile.
ParvisClassicCardDescription withMscp(ParvisClassicCardDescription card = ParvisClassicCardDescription())
{
    // The description came in by value, so the caller's own stays unchanged. The size 860 is room
    // for ten entries of 86 bytes.
    CParvisClassicCardImage(card)
        .directory("mscp", kMscp)
        .file(kMscp, "cmapfile", 0x8008, 0x80, 860, 860, 0, 0x00000505);
    return card;
}

// The content is empty whenever the status is not 0, so check the status where an empty file and a
// failure must be told apart.
struct Read
{
    unsigned int status;
    Bytes content;
};

Read readFile(CParvisBench& bench, const char* directory, const char* name)
{
    // The length goes in as the room available and comes back as the number of bytes read. The
    // result is taken from this buffer, so it counts on the module filling it rather than pointing
    // data elsewhere.
    std::vector<unsigned char> room(4096);
    unsigned char* data = room.data();
    unsigned int length = static_cast<unsigned int>(room.size());
    const unsigned int status =
        bench.module.readFile(const_cast<char*>(directory), const_cast<char*>(name), &data, &length, 0);
    return {status, Bytes(room.begin(), room.begin() + (status == 0 ? length : 0))};
}

// The content is taken by value because the module wants a writable buffer; the caller's bytes
// cannot change.
unsigned int writeFile(CParvisBench& bench, const char* directory, const char* name, Bytes content)
{
    return bench.module.writeFile(const_cast<char*>(directory), const_cast<char*>(name), content.data(),
                                  static_cast<unsigned int>(content.size()), 0);
}

// Builds the expected bytes of one entry. The sizes go in with the low byte first, so 1024
// (0x0400) is stored as 00 04. A name must stay within 80 bytes or it would run into the flags.
Bytes mapEntry(const std::string& name, unsigned char flags, unsigned int signatureBits,
               unsigned int exchangeBits)
{
    Bytes entry(kEntry, 0);
    std::copy(name.begin(), name.end(), entry.begin());
    entry[80] = flags;
    entry[82] = static_cast<unsigned char>(signatureBits);
    entry[83] = static_cast<unsigned char>(signatureBits >> 8);
    entry[84] = static_cast<unsigned char>(exchangeBits);
    entry[85] = static_cast<unsigned char>(exchangeBits >> 8);
    return entry;
}

// No range check: at + count must not go past the end, so the tests assert the size first or know
// it from the file.
Bytes slice(const Bytes& bytes, std::size_t at, std::size_t count)
{
    return Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + count));
}

std::string entryAt(const Bytes& map, unsigned int k)
{
    // Compared as hex, so that a mismatch shows the entry's bytes in a readable form.
    return velkatest::toHex(slice(map, k * kEntry, kEntry));
}

std::string hexEntry(const std::string& name, unsigned char flags, unsigned int signatureBits,
                     unsigned int exchangeBits)
{
    return velkatest::toHex(mapEntry(name, flags, signatureBits, exchangeBits));
}

// The container record's name as the card holds it.
std::string recordName(const Bytes& list, unsigned int k)
{
    const unsigned char* record = list.data() + kRecord * k;
    // The length byte bounds the name, and an unused record with length 0 gives an empty string.
    return std::string(reinterpret_cast<const char*>(record + 21), record[20]);
}

// Container 0 has an exchange key and flags 1; container 2 has a signature key and flags 0. The
// gap at index 1 shows that an entry's place is the container's index, not its rank among the used
// ones.
TEST(ParvisClassicVirtualFiles, TheCMapFileFollowsTheDefaultRuleAndIsKeptUntilARecordChanges)
{
    ParvisClassicCardDescription card;
    Container zero;
    zero.name = "zero";
    zero.flags = 1;
    zero.exchangePublic = 0x1000;
    zero.exchangePrivate = 0x3000;
    zero.exchangeSize = 1024;
    Container two;
    two.name = "two";
    two.flags = 0;
    two.signaturePublic = 0x1002;
    two.signaturePrivate = 0x3002;
    two.signatureSize = 2048;
    CParvisClassicCardImage(card)
        .container(0, zero)
        .container(2, two)
        .publicObject(0x1000, 1024)
        .privateObject(0x3000, 1024)
        .publicObject(0x1002, 2048)
        .privateObject(0x3002, 2048);
    CParvisBench bench(withMscp(card));

    const Read first = readFile(bench, "mscp", "cmapfile");
    ASSERT_EQ(first.status, 0u);
    ASSERT_EQ(first.content.size(), 860u);
    // Flags already set are taken as they are: 1 is not raised to 3, although no container is the
    // default yet.
    EXPECT_EQ(entryAt(first.content, 0), hexEntry("zero", 0x01, 0, 1024));
    EXPECT_EQ(entryAt(first.content, 1), velkatest::toHex(Bytes(kEntry, 0)));
    // No flags but a key, and no default yet: it becomes the default.
    EXPECT_EQ(entryAt(first.content, 2), hexEntry("two", 0x03, 2048, 0));
    // Seven unused entries: 860 less 3 times 86 leaves 602 zero bytes.
    EXPECT_EQ(slice(first.content, 3 * kEntry, 860 - 3 * kEntry), Bytes(860 - 3 * kEntry, 0));
    // The content is made from what the module already holds, so reading it costs no card command.
    EXPECT_TRUE(bench.commands().empty());

    // A change the card has not seen leaves the kept content as it was.
    CKeyContainer* container = bench.module.getLogicalCardView()->getContainer(0);
    ASSERT_NE(container, nullptr);
    // Changes only the object in memory; the container record on the card is not written yet.
    container->setFlags(3);
    EXPECT_EQ(readFile(bench, "mscp", "cmapfile").content, first.content);
    // A written container record (as a key generation writes it) makes it afresh.
    ASSERT_EQ(profileOf(bench).updateObjectContainerList(container, 1, 0), 0u);
    const Read rebuilt = readFile(bench, "mscp", "cmapfile");
    EXPECT_EQ(entryAt(rebuilt.content, 0), hexEntry("zero", 0x03, 0, 1024));
    // Container 0 is the default now: container 2 only valid.
    EXPECT_EQ(entryAt(rebuilt.content, 2), hexEntry("two", 0x01, 2048, 0));
    // The rebuild leaves no change pending, so later reads can use the kept content again.
    EXPECT_FALSE(profileOf(bench).isContainerListChanged());
}

TEST(ParvisClassicVirtualFiles, AKeyGenerationMakesTheKeptCMapFileAfresh)
{
    CParvisBench bench(withMscp());
    // This first read is needed: it puts an all-zero content in place, which the key generation
    // must then make out of date.
    const Read before = readFile(bench, "mscp", "cmapfile");
    ASSERT_EQ(before.content, Bytes(860, 0));
    PinHolder pin("1234");
    // The user PIN is verified before the key is generated.
    ASSERT_EQ(bench.module.authenticatePin(L"user", &pin, 4, nullptr), 0u);
    CKeyContainer* container = profileOf(bench).createContainer(1, 1024);
    container->setName("generated");
    container->createKeyPair(kExchange, 1024);
    const unsigned int generated = profileOf(bench).createContainerKeyGen(container, 0, nullptr);
    // The status is asserted only after this call, because a failing ASSERT returns at once and
    // would leave the container out of the view.
    bench.module.getLogicalCardView()->addKeyContainer(container);
    ASSERT_EQ(generated, 0u);
    const Read after = readFile(bench, "mscp", "cmapfile");
    // The new container with the flags the generation gave it and its key's size.
    EXPECT_EQ(entryAt(after.content, 1), hexEntry("generated", 0x01, 0, 1024));
}

TEST(ParvisClassicVirtualFiles, CMapFileWritesGoToTheContainerRecordsOfWholeEntries)
{
    // Only whole entries count: 860 bytes hold ten, while 100 bytes hold one and 14 bytes of a
    // second, which makes no container.
    const struct
    {
        std::size_t length;
        unsigned int containers;
    } rows[] = {{860, 10}, {100, 1}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.length);
        CParvisBench bench(withMscp());
        Bytes map;
        for (unsigned int k = 0; k < 10; ++k)
        {
            const Bytes entry = mapEntry("c" + std::to_string(k), 0x01, 0, 1024);
            map.insert(map.end(), entry.begin(), entry.end());
        }
        // Cuts the full map down to the row's length. In the short row the 14 left-over bytes are
        // still part of the file and are expected back when it is read.
        map.resize(row.length);
        ASSERT_EQ(writeFile(bench, "mscp", "cmapfile", map), 0u);
        const Bytes list = bench.card.getFileContent(kVelka, 0x8001);
        CLogicalCardView* view = bench.module.getLogicalCardView();
        for (unsigned int k = 0; k < 10; ++k)
        {
            const bool written = k < row.containers;
            EXPECT_EQ(recordName(list, k), written ? "c" + std::to_string(k) : "") << k;
            // The module's view must change along with the card's record, and only for the entries
            // that were written.
            ASSERT_EQ(view->getContainer(k) != nullptr, written) << k;
            EXPECT_EQ(list[kRecord * k + 19], written ? 0x01 : 0x00) << k;
        }
        // One update for each container record written; the left-over bytes cause none.
        EXPECT_EQ(bench.sentWith("00D60").size(), row.containers);
        // What was written is read back as it stands.
        EXPECT_EQ(readFile(bench, "mscp", "cmapfile").content, map);
    }
}

TEST(ParvisClassicVirtualFiles, AWriteOverTheFilesRoomIsRefusedBeforeAnyCommand)
{
    CParvisBench bench(withMscp());
    Bytes map;
    // The loop stops at 59 entries, 5074 bytes, well over the file's 860. The entries are well
    // formed, so the length is the only ground for refusing.
    for (unsigned int k = 0; map.size() < 5000; ++k)
    {
        const Bytes entry = mapEntry("c" + std::to_string(k % 10), 0x01, 0, 1024);
        map.insert(map.end(), entry.begin(), entry.end());
    }
    EXPECT_EQ(writeFile(bench, "mscp", "cmapfile", map),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    // The length is checked before the first entry is used: neither a record on the card nor a
    // container in the view has come from it.
    EXPECT_TRUE(bench.sentWith("00D6").empty());
    EXPECT_EQ(bench.module.getLogicalCardView()->getContainer(0), nullptr);
}

TEST(ParvisClassicVirtualFiles, AnEntryOfAKnownContainerKeepsItsName)
{
    ParvisClassicCardDescription card;
    Container one;
    one.name = "one";
    CParvisClassicCardImage(card).container(1, one);
    CParvisBench bench(withMscp(card));
    // Entry 0 stays all zero, and such an entry must not create a container.
    Bytes map(2 * kEntry, 0);
    const Bytes entry = mapEntry("renamed", 0x03, 2048, 0);
    std::copy(entry.begin(), entry.end(), map.begin() + kEntry);
    ASSERT_EQ(writeFile(bench, "mscp", "cmapfile", map), 0u);
    const Bytes list = bench.card.getFileContent(kVelka, 0x8001);
    // The container already has a name, so the one in the entry is ignored; the flags beside it
    // are taken over.
    EXPECT_EQ(recordName(list, 1), "one");
    EXPECT_EQ(list[kRecord + 19], 0x03);
    EXPECT_EQ(bench.module.getLogicalCardView()->getContainer(0), nullptr);
}

TEST(ParvisClassicVirtualFiles, ACertificateFileIsWrittenReadAndDeletedWithItsContainer)
{
    ParvisClassicCardDescription card;
    Container one;
    one.name = "one";
    one.flags = 1;
    CParvisClassicCardImage(card).container(1, one);
    CParvisBench bench(withMscp(card));
    // The two digits in "kxc01" name the container, and "kxc" its exchange certificate. Creating
    // the file only prepares it in the module.
    ASSERT_EQ(
        bench.module.createFile(const_cast<char*>("mscp"), const_cast<char*>("kxc01"), 0, 0x00000505, 1), 0u);
    // Nothing is on the card before the file is written.
    EXPECT_FALSE(bench.card.hasFile(kVelka, 0x4001));
    // A file that was created but not yet written reads as empty rather than as an error.
    EXPECT_EQ(readFile(bench, "mscp", "kxc01").content, Bytes());

    // A DER sequence header whose length, 0x0100, matches the 256 bytes added below, so the whole
    // is 260 bytes. The content is a plain count, which is enough for a test that only compares
    // bytes.
    Bytes certificate{0x30, 0x82, 0x01, 0x00};
    for (unsigned int i = 0; i < 0x100; ++i)
        certificate.push_back(static_cast<unsigned char>(i));
    ASSERT_EQ(writeFile(bench, "mscp", "kxc01", certificate), 0u);
    // One write makes two files on the card, 4001 and 4101, both with the container's index in the
    // low byte.
    EXPECT_TRUE(bench.card.hasFile(kVelka, 0x4001));
    EXPECT_TRUE(bench.card.hasFile(kVelka, 0x4101));
    Bytes list = bench.card.getFileContent(kVelka, 0x8001);
    // The exchange certificate field of container 1, its name and flags kept.
    EXPECT_EQ(velkatest::toHex(slice(list, kRecord + 4, 2)), "4001");
    EXPECT_EQ(recordName(list, 1), "one");
    EXPECT_EQ(list[kRecord + 19], 0x01);
    // The certificate's identifier is also entered in a second list, 8002, which must follow the
    // container record on writing and on deleting.
    EXPECT_EQ(velkatest::toHex(slice(bench.card.getFileContent(kVelka, 0x8002), 0, 2)), "4001");
    EXPECT_EQ(readFile(bench, "mscp", "kxc01").content, certificate);

    // Deleting has to undo all that the write did: both files, the field in the container record,
    // the entry in 8002 and the view's certificate. The container itself keeps its name.
    ASSERT_EQ(bench.module.deleteFile(const_cast<char*>("mscp"), const_cast<char*>("kxc01"), 1), 0u);
    EXPECT_FALSE(bench.card.hasFile(kVelka, 0x4001));
    EXPECT_FALSE(bench.card.hasFile(kVelka, 0x4101));
    list = bench.card.getFileContent(kVelka, 0x8001);
    EXPECT_EQ(velkatest::toHex(slice(list, kRecord + 4, 2)), "0000");
    EXPECT_EQ(recordName(list, 1), "one");
    EXPECT_EQ(velkatest::toHex(slice(bench.card.getFileContent(kVelka, 0x8002), 0, 4)), "00000000");
    EXPECT_EQ(bench.module.getLogicalCardView()->getContainer(1)->getExchangeCertificate(), nullptr);
}

TEST(ParvisClassicVirtualFiles, CertificateFilesOutsideTheTenContainersOrUnlinkedAreRefused)
{
    CParvisBench bench(withMscp());
    CParvisClassicPersonalisationDesc& profile = profileOf(bench);
    CApplication* mscp = bench.module.getLogicalCardView()->getApplication(CString("mscp"));
    ASSERT_NE(mscp, nullptr);
    // Built by hand and given straight to the profile, so that its own checks are tested without
    // the module's file handling in front.
    CFile far(CString("ksc12"), 0, 0, 64, 64, 0, 0, 1);
    // Index 12 lies outside the containers 0 to 9. The file is refused and must not be left linked
    // to a container.
    EXPECT_EQ(profile.createVirtualFile(&far, mscp), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_EQ(far.getLinkedContainer(), nullptr);
    // No index at all, or another directory: nothing to prepare.
    CFile bare(CString("kxc"), 0, 0, 64, 64, 0, 0, 1);
    EXPECT_EQ(profile.createVirtualFile(&bare, mscp), 0u);
    EXPECT_EQ(bare.getLinkedContainer(), nullptr);
    // Creating it linked no container, so there is nothing on the card for the deletion to remove.
    EXPECT_EQ(profile.deleteVirtualFile(&bare, mscp), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_EQ(bench.module.getLogicalCardView()->getContainer(12), nullptr);
    EXPECT_TRUE(bench.commands().empty());
}

TEST(ParvisClassicVirtualFiles, DirectoriesAreCreatedAndDeletedOnTheCard)
{
    CParvisBench bench;
    CParvisClassicPersonalisationDesc& profile = profileOf(bench);
    ASSERT_EQ(bench.module.createDirectory(const_cast<char*>("mscp"), 0x00050500), 0u);
    CApplication* mscp = bench.module.getLogicalCardView()->getApplication(CString("mscp"));
    ASSERT_NE(mscp, nullptr);
    // The identifier is chosen during the creation, so the expected bytes below are built from it
    // instead of being written out.
    const unsigned int fid = mscp->getIndex();
    EXPECT_TRUE(bench.card.hasFile(kVelka, static_cast<std::uint16_t>(fid)));
    // The dflist record: name, identifier, access condition LSB first.
    const Bytes dflist = bench.card.getFileContent(kVelka, 0x8006);
    EXPECT_EQ(
        velkatest::toHex(slice(dflist, 0, 14)),
        "6D73637000000000" +
            velkatest::toHex(Bytes{static_cast<unsigned char>(fid >> 8), static_cast<unsigned char>(fid)}) +
            "00050500");
    // A new directory comes with its own file list.
    EXPECT_NE(mscp->getFile(CString("eflist")), nullptr);

    bench.reader.clearExchanges();
    ASSERT_EQ(profile.deleteDirectory(mscp), 0u);
    const std::string df =
        velkatest::toHex(Bytes{static_cast<unsigned char>(fid >> 8), static_cast<unsigned char>(fid)});
    // Makes the commands comparable: every update becomes one word, and from the others the length
    // byte (digits 8 and 9) is cut out, so 00A4000002 and the identifier turn into 00A40000 and
    // the identifier.
    std::vector<std::string> order;
    for (const std::string& command : bench.commands())
        order.push_back(command.substr(0, 8) == "00D60000" ? "UPDATE"
                                                           : command.substr(0, 8) + command.substr(10));
    // The order matters: the directory is selected and its file 8007 deleted, then P1 03 selects
    // the parent, from which the directory itself is deleted.
    const std::vector<std::string> expected{"00A40000" + df, "00E400008007", "00A40300", "00E40000" + df};
    // Guards the begin() + 4 below; further commands may follow the four.
    ASSERT_GE(order.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4), expected);
    EXPECT_FALSE(bench.card.hasFile(kVelka, static_cast<std::uint16_t>(fid)));
    // The directory's record is overwritten with zeros, while the list keeps its size.
    EXPECT_EQ(bench.card.getFileContent(kVelka, 0x8006), Bytes(dflist.size(), 0));
}

TEST(ParvisClassicVirtualFiles, AVirtualFileCreatedThroughTheFileInterfaceIsVirtualAfterANewInitialisation)
{
    CParvisBench bench;
    ASSERT_EQ(bench.module.createDirectory(const_cast<char*>("mscp"), 0x00050500), 0u);
    ASSERT_EQ(
        bench.module.createFile(const_cast<char*>("mscp"), const_cast<char*>("cmapfile"), 0, 0x00000505, 1),
        0u);

    // A second module on the same reader knows nothing of what the first holds in memory, so all
    // it finds must come from the card.
    CParvisClassicCardModule again;
    again.setReader(&bench.reader);
    again._selectApplication();
    again.initialize(0);
    CApplication* mscp = again.getLogicalCardView()->getApplication(CString("mscp"));
    ASSERT_NE(mscp, nullptr);
    CFile* cmapfile = mscp->getFile(CString("cmapfile"));
    ASSERT_NE(cmapfile, nullptr);
    // The mark was given only when the file was created, so it must have been stored on the card
    // for this module to see it.
    EXPECT_TRUE(cmapfile->isVirtualFile());
    EXPECT_EQ(cmapfile->getIndex(), 0x8008u);
    std::vector<unsigned char> room(4096);
    unsigned char* data = room.data();
    unsigned int length = static_cast<unsigned int>(room.size());
    EXPECT_EQ(again.readFile(const_cast<char*>("mscp"), const_cast<char*>("cmapfile"), &data, &length, 0),
              0u);
    // Even with no container the virtual file has its full size, ten entries of 86 bytes.
    EXPECT_EQ(length, 860u);
    // The reader belongs to the bench, so this module lets go of it before it is destroyed.
    again.setReader(nullptr);
}

} // namespace
