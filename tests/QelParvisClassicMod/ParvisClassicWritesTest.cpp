// The Parvis Classic layout's writes on the virtual card: the object list
// entries, the container records and container deletion.
#include <gtest/gtest.h>

#include <memory>

#include "CParvisClassicPersonalisationDesc.h"
#include "CParvisClassicRSAPrivateKey.h"
#include "CParvisClassicRSAPublicKey.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CPublicKey.h"
#include "ParvisTestSupport.h"
#include "TestHex.h"
#include "cards/parvis/CParvisClassicCardImage.h"

namespace
{

using namespace parvistest;
using parviscard::CParvisClassicCardImage;
using velkatest::fromHex;
using Container = CParvisClassicCardImage::Container;

// The DF that holds the files read back below: 0x8001 with the container records, 0x8002 with the
// public object list and 0x8003 with the private one.
const std::uint16_t kDf = 0x5011;

CParvisClassicPersonalisationDesc* profileOf(CParvisBench& bench)
{
    // The cast is unchecked. It relies on the bench having initialised the module, which leaves a
    // Parvis Classic profile in place.
    return static_cast<CParvisClassicPersonalisationDesc*>(bench.module.getPersoDesc());
}

// Makes a key that carries just what a list entry needs, the EFID and the size. The test owns it
// and hands the profile a bare pointer; declared after the bench, it is destroyed before the
// module it points to.
std::unique_ptr<CParvisClassicRSAPublicKey> publicKey(CParvisBench& bench, unsigned int efid,
                                                      unsigned int size)
{
    auto key = std::make_unique<CParvisClassicRSAPublicKey>(&bench.module);
    key->setEFID(efid);
    key->setSize(size);
    return key;
}

Bytes head(const Bytes& content, std::size_t length)
{
    // Clamped to the content, so a file that is too short gives a failed comparison instead of a
    // read past its end.
    return Bytes(content.begin(),
                 content.begin() + static_cast<std::ptrdiff_t>(std::min(length, content.size())));
}

// An entry is four bytes, the EFID and then the size, both big-endian: 0x4001 with size 0x321 is
// 40 01 03 21. The rows show that adding appends after the last entry, that removing closes the
// gap and zeroes the four bytes freed at the end, and that removing an EFID that is not listed
// changes nothing.
TEST(ParvisClassicWrites, ListEntriesAreAddedMovedAndRemoved)
{
    const struct
    {
        const char* list;
        unsigned int efid;
        unsigned int size;
        short add;
        // The start of the file after the update; whatever follows must still be zero.
        const char* expected;
    } rows[] = {
        {"10010080", 0x4001, 0x321, 1, "1001008040010321"},
        {"1001008040010321", 0x1001, 0x80, 0, "4001032100000000"},
        // Added again: to the end, with the new size.
        {"1001008040010321", 0x1001, 0x100, 1, "4001032110010100"},
        {"00000000", 0x1001, 0x80, 0, "00000000"},
        {"10010080", 0x4002, 0x80, 0, "10010080"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.expected);
        ParvisClassicCardDescription card;
        const Bytes initial = fromHex(row.list);
        // Must come before the bench is built, since the virtual card is made from this
        // description.
        std::copy(initial.begin(), initial.end(), card.publicList.begin());
        CParvisBench bench(card);
        auto key = publicKey(bench, row.efid, row.size);
        ASSERT_EQ(profileOf(bench)->updateObjectPublicList(key.get(), row.add), 0u);
        const Bytes expected = fromHex(row.expected);
        // Read from the virtual card itself, so the check covers what was written and not what the
        // module remembers.
        const Bytes content = bench.card.getFileContent(kDf, 0x8002);
        EXPECT_EQ(head(content, expected.size()), expected);
        // The rest of the file keeps its content.
        EXPECT_EQ(Bytes(content.begin() + static_cast<std::ptrdiff_t>(expected.size()), content.end()),
                  Bytes(content.size() - expected.size(), 0));
    }
}

TEST(ParvisClassicWrites, AListOfSeventyEntriesKeepsEveryEntry)
{
    ParvisClassicCardDescription card;
    // Room for 75 entries of four bytes. The 70 below take 280 bytes, so the added one still fits
    // at offset 280.
    card.privateList.assign(300, 0);
    CParvisClassicCardImage image(card);
    // The EFIDs run from 0x3000 to 0x3045: 0x30A0 is therefore new to the list and 0x3005 is its
    // sixth entry.
    for (unsigned i = 0; i < 70; ++i)
        image.privateObject(static_cast<std::uint16_t>(0x3000 + i), 1024);
    CParvisBench bench(card);
    auto added = std::make_unique<CParvisClassicRSAPrivateKey>(&bench.module);
    added->setEFID(0x30A0);
    added->setSize(2048);
    ASSERT_EQ(profileOf(bench)->updateObjectPrivateList(added.get(), 1), 0u);
    auto removed = std::make_unique<CParvisClassicRSAPrivateKey>(&bench.module);
    // No size is set here: the EFID alone has to find the entry to remove.
    removed->setEFID(0x3005);
    ASSERT_EQ(profileOf(bench)->updateObjectPrivateList(removed.get(), 0), 0u);
    const Bytes content = bench.card.getFileContent(kDf, 0x8003);
    Bytes expected;
    for (unsigned i = 0; i < 70; ++i)
        if (i != 5)
            expected.insert(expected.end(), {0x30, static_cast<std::uint8_t>(i), 0x04, 0x00});
    // The added entry, 2048 being 0x0800, follows the 69 that remain and ends at byte 280. The
    // four zeros after it are the place freed when the later entries moved up.
    expected.insert(expected.end(), {0x30, 0xA0, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(head(content, expected.size()), expected);
}

TEST(ParvisClassicWrites, MakeFirstSwapsTheRecordsAndTheIndexes)
{
    ParvisClassicCardDescription card;
    Container zero;
    zero.name = "zero";
    Container three;
    // The name has 90 characters but the stated length is 80. The record must still arrive at
    // index 0 exactly as the card image builds it.
    three.name = std::string(90, 't');
    three.nameLength = 80;
    CParvisClassicCardImage(card).container(0, zero).container(3, three);
    CParvisBench bench(card);
    CLogicalCardView* view = bench.module.getLogicalCardView();
    // Both pointers are taken before the update, so that the checks at the end can tell that the
    // view swapped these same objects and did not make new ones.
    CKeyContainer* moved = view->getContainer(3);
    CKeyContainer* previous = view->getContainer(0);
    ASSERT_NE(moved, nullptr);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(profileOf(bench)->updateObjectContainerList(moved, 1, 1), 0u);
    EXPECT_TRUE(profileOf(bench)->isContainerListChanged());
    const Bytes content = bench.card.getFileContent(kDf, 0x8001);
    // Ten records of 101 bytes. Record n starts at n * 101, so record 3 covers bytes 303 to 403.
    ASSERT_EQ(content.size(), 1010u);
    EXPECT_EQ(Bytes(content.begin(), content.begin() + 101), CParvisClassicCardImage::containerRecord(three));
    EXPECT_EQ(Bytes(content.begin() + 303, content.begin() + 404),
              CParvisClassicCardImage::containerRecord(zero));
    EXPECT_EQ(view->getContainer(0), moved);
    EXPECT_EQ(moved->getIndex(), 0u);
    EXPECT_EQ(view->getContainer(3), previous);
    EXPECT_EQ(previous->getIndex(), 3u);
}

TEST(ParvisClassicWrites, DeletingAContainerFreesItsRecordAndUnlistsItsKeys)
{
    ParvisClassicCardDescription card;
    Container four;
    four.name = "four";
    four.exchangePublic = 0x1005;
    four.exchangePrivate = 0x3005;
    four.signaturePublic = 0x1006;
    four.signaturePrivate = 0x3006;
    Container other;
    other.name = "other";
    CParvisClassicCardImage(card)
        .container(1, other)
        .container(4, four)
        .publicObject(0x1005, 1024)
        .publicObject(0x1009, 1024)
        .publicObject(0x1006, 1024)
        .privateObject(0x3005, 1024)
        .privateObject(0x3006, 1024);
    CParvisBench bench(card);
    CKeyContainer* container = bench.module.getLogicalCardView()->getContainer(4);
    ASSERT_NE(container, nullptr);
    // Shows that the view has tied the container to its keys; otherwise the deletion would have no
    // keys to unlist.
    ASSERT_NE(container->getSignaturePrivateKey(), nullptr);
    ASSERT_EQ(profileOf(bench)->deleteContainer(container, 0), 0u);
    const Bytes list = bench.card.getFileContent(kDf, 0x8001);
    // Record 4 starts at 4 * 101 = 404. It is zeroed in place and the others are not moved up, so
    // the container at index 1 keeps its bytes 101 to 201.
    EXPECT_EQ(Bytes(list.begin() + 404, list.begin() + 505), Bytes(101, 0));
    EXPECT_EQ(Bytes(list.begin() + 101, list.begin() + 202), CParvisClassicCardImage::containerRecord(other));
    // The list held 1005, 1009 and 1006. Both keys of the container go, the entry between them
    // moves to the front with its size 0x0400, and the eight freed bytes are zero.
    EXPECT_EQ(head(bench.card.getFileContent(kDf, 0x8002), 12), fromHex("100904000000000000000000"));
    EXPECT_EQ(head(bench.card.getFileContent(kDf, 0x8003), 8), fromHex("0000000000000000"));
    // Nothing else on the card is deleted.
    EXPECT_TRUE(bench.sentWith("00E4").empty());
}

TEST(ParvisClassicWrites, DeletingAContainerWithoutAListReportsIt)
{
    ParvisClassicCardDescription card;
    card.hasContainerList = false;
    CParvisBench bench(card);
    CKeyContainer* container = profileOf(bench)->createContainer(2, 1024);
    // An EXPECT and not an ASSERT, so that the test goes on to free the container when this fails.
    EXPECT_NE(profileOf(bench)->deleteContainer(container, 0), 0u);
    // After the refused deletion the container is still the test's to free. The test above does
    // not free its container, which came from the view and was deleted with success.
    delete container;
}

} // namespace
