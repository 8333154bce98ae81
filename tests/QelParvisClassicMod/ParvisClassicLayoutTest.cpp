// The Parvis Classic layout as the profile reads it from the virtual card:
// the container list, the index files and the cache identifier.
#include <gtest/gtest.h>

#include <string>

#include "CParvisClassicPersonalisationDesc.h"
#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CPublicKey.h"
#include "ParvisTestSupport.h"
#include "Toolbox/PcscStatus.h"
#include "cards/parvis/CParvisClassicCardImage.h"

namespace
{

using namespace parvistest;
using parviscard::CParvisClassicCardImage;
using Container = CParvisClassicCardImage::Container;

// The identifier of the DF behind the directory named mscp in these cards.
const std::uint16_t kMscp = 0x7001;

// Gives a std::string, so that EXPECT_EQ compares the characters and prints them on a mismatch.
std::string text(const CString& value)
{
    return std::string(static_cast<const char*>(value));
}

// A container's index is its record's place in the list, so an unused record leaves a gap and the
// later ones are not moved up. Records 1 and 3 are written, and 0 and 2 have to stay empty.
TEST(ParvisClassicLayout, ContainerRecordsGiveContainersByTheirPlace)
{
    ParvisClassicCardDescription card;
    Container alpha;
    alpha.name = "alpha";
    alpha.exchangePublic = 0x1002;
    alpha.exchangePrivate = 0x3002;
    alpha.exchangeSize = 1024;
    alpha.flags = 1;
    // A length byte past the 80-byte field reads no further than the field.
    Container longName;
    // The name fills the whole field while its length byte claims 200. Reading by that byte alone
    // would run on into the rest of the record.
    longName.name = std::string(80, 'n');
    longName.nameLength = 200;
    // The image writes its records into card, which has to be complete before the bench is built
    // on it.
    CParvisClassicCardImage(card)
        .container(1, alpha)
        .container(3, longName)
        .publicObject(0x1002, 1024)
        .privateObject(0x3002, 1024);
    CParvisBench bench(card);
    CLogicalCardView* view = bench.module.getLogicalCardView();

    EXPECT_EQ(view->getContainer(0), nullptr);
    CKeyContainer* container = view->getContainer(1);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->getIndex(), 1u);
    EXPECT_EQ(text(container->getName()), "alpha");
    EXPECT_EQ(container->getFlags(), 1u);
    // The pair read from the object lists is the container's.
    ASSERT_NE(container->getExchangePublicKey(), nullptr);
    // The container record just names 1002 and 3002; the key objects behind them come from the two
    // lists filled by publicObject and privateObject.
    EXPECT_EQ(container->getExchangePublicKey()->getEFID(), 0x1002u);
    ASSERT_NE(container->getExchangePrivateKey(), nullptr);
    EXPECT_EQ(container->getExchangePrivateKey()->getEFID(), 0x3002u);
    EXPECT_EQ(view->getContainer(2), nullptr);
    ASSERT_NE(view->getContainer(3), nullptr);
    // Exactly 80 characters, so the claimed length was cut to the field.
    EXPECT_EQ(text(view->getContainer(3)->getName()), std::string(80, 'n'));
}

// The list holds eleven records, 0 to 10, and the profile stops after ten. The container at index
// 10 is on the card but must not appear in the view.
TEST(ParvisClassicLayout, AtMostTenContainerRecordsAreRead)
{
    ParvisClassicCardDescription card;
    CParvisClassicCardImage image(card);
    for (unsigned k = 0; k < 11; ++k)
    {
        Container container;
        container.name = "c" + std::to_string(k);
        image.container(k, container);
    }
    // Eleven records of 101 bytes. This makes sure the last one really is in the list, without
    // which the final check would prove nothing.
    ASSERT_EQ(card.containerList.size(), 1111u);
    CParvisBench bench(card);
    CLogicalCardView* view = bench.module.getLogicalCardView();
    for (unsigned k = 0; k < 10; ++k)
        EXPECT_NE(view->getContainer(k), nullptr) << k;
    EXPECT_EQ(view->getContainer(10), nullptr);
}

// Runs the same card with and without the mscp directory. The certificates belong to the container
// in both cases, but the files kxc01 and ksc01 need the directory to live in.
TEST(ParvisClassicLayout, ACertificateOfAContainerGetsItsVirtualFileInMscpOnly)
{
    Container holder;
    holder.name = "holder";
    holder.exchangeCertificate = 0x4003;
    holder.signatureCertificate = 0x4004;
    for (bool withMscp : {true, false})
    {
        SCOPED_TRACE(withMscp);
        ParvisClassicCardDescription card;
        CParvisClassicCardImage image(card);
        image.container(1, holder);
        if (withMscp)
            image.directory("mscp", kMscp);
        CParvisBench bench(card);
        CLogicalCardView* view = bench.module.getLogicalCardView();
        CKeyContainer* container = view->getContainer(1);
        ASSERT_NE(container, nullptr);
        CApplication* mscp = view->getApplication(CString("mscp"));
        // Also protects the loop below, which uses mscp without a further check when the directory
        // is there.
        ASSERT_EQ(mscp != nullptr, withMscp);
        // The certificate is attached either way, in slot 3.
        ASSERT_NE(container->getExchangeCertificate(), nullptr);
        EXPECT_EQ(container->getExchangeCertificate()->getEFID(), 0x4003u);
        if (!withMscp)
            continue;
        for (const char* name : {"kxc01", "ksc01"})
        {
            CFile* file = mscp->getFile(CString(name));
            ASSERT_NE(file, nullptr) << name;
            // Both files have index 4001, which is neither certificate's own EFID (4003 and 4004).
            EXPECT_EQ(file->getIndex(), 0x4001u);
            EXPECT_TRUE(file->isVirtualFile());
            EXPECT_EQ(file->getType(), 1);
            // The file keeps its own copy of the container.
            ASSERT_NE(file->getLinkedContainer(), nullptr);
            // The linked container is a copy, so it is compared by index and name and not by
            // address.
            EXPECT_EQ(file->getLinkedContainer()->getIndex(), container->getIndex());
            EXPECT_EQ(text(file->getLinkedContainer()->getName()), "holder");
        }
        // The directory's own eflist, read from its DF.
        EXPECT_NE(mscp->getFile(CString("eflist")), nullptr);
    }
}

TEST(ParvisClassicLayout, EveryFourByteEntryOfTheObjectListsIsLookedAt)
{
    ParvisClassicCardDescription card;
    // Three entries of four bytes, the middle one all zeros. It must be skipped and not taken for
    // the end of the list, or 4001 after it would be lost.
    card.publicList = {0x10, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01, 0x03, 0x21};
    CParvisClassicCardImage(card).privateObject(0x3001, 1024).privateObject(0x6001, 16);
    CParvisBench bench(card);
    CLogicalCardView* view = bench.module.getLogicalCardView();
    CCryptoObject* publicKey = view->getObjectByEFID(0x1001);
    ASSERT_NE(publicKey, nullptr);
    EXPECT_FALSE(publicKey->isPrivate());
    ASSERT_NE(view->getObjectByEFID(0x4001), nullptr);
    CCryptoObject* privateKey = view->getObjectByEFID(0x3001);
    ASSERT_NE(privateKey, nullptr);
    EXPECT_TRUE(privateKey->isPrivate());
    // The entry is in the private list like 3001, yet no object comes of it.
    EXPECT_EQ(view->getObjectByEFID(0x6001), nullptr);
}

// The flag byte decides the kind: bit 01 gives type 1 and bit 80 makes the file virtual, so 81 is
// both, 01 is type 1 alone and 00 is neither. The first argument is the directory, 0 for the root.
TEST(ParvisClassicLayout, FileIndexRecordsGiveTheFileKinds)
{
    ParvisClassicCardDescription card;
    CParvisClassicCardImage(card)
        .file(0, "virt", 0x0101, 0x81, 300, 120, 2)
        .file(0, "recs", 0x0102, 0x01, 64, 64)
        .file(0, "plain", 0x0103, 0x00, 50, 10)
        .file(0, "", 0x0104, 0x00, 50, 10)
        .directory("mscp", kMscp)
        .file(kMscp, "cmapfile", 0x0105, 0x00, 86, 86);
    CParvisBench bench(card);
    CLogicalCardView* view = bench.module.getLogicalCardView();
    const struct
    {
        const char* name;
        unsigned int fid;
        FILETYPE type;
        short virtualFile;
    } rows[] = {{"virt", 0x0101, 1, 1}, {"recs", 0x0102, 1, 0}, {"plain", 0x0103, 0, 0}};
    for (const auto& row : rows)
    {
        CFile* file = view->getRootFile(CString(row.name));
        ASSERT_NE(file, nullptr) << row.name;
        EXPECT_EQ(file->getIndex(), row.fid) << row.name;
        EXPECT_EQ(file->getType(), row.type) << row.name;
        EXPECT_EQ(file->isVirtualFile(), row.virtualFile) << row.name;
    }
    CFile* virt = view->getRootFile(CString("virt"));
    // The record's last three numbers, in their order: 300 as maximum size, 120 as current size
    // and 2 as creator.
    EXPECT_EQ(virt->getMaxSize(), 300u);
    EXPECT_EQ(virt->getSize(), 120u);
    EXPECT_EQ(virt->getCreator(), 2u);
    // Looked up by number because its record has an empty name; such a record gives no file.
    EXPECT_EQ(view->getRootFile(0x0104u), nullptr);
    CApplication* mscp = view->getApplication(CString("mscp"));
    ASSERT_NE(mscp, nullptr);
    EXPECT_EQ(mscp->getIndex(), kMscp);
    EXPECT_NE(mscp->getFile(CString("cmapfile")), nullptr);
}

// Without its container list the card still opens and has a logical view, just with no container
// in it. The error shows when the list is read directly.
TEST(ParvisClassicLayout, AMissingContainerListIsReportedAndGivesNoContainer)
{
    ParvisClassicCardDescription card;
    card.hasContainerList = false;
    CParvisBench bench(card);
    auto* profile = static_cast<CParvisClassicPersonalisationDesc*>(bench.module.getPersoDesc());
    unsigned char room[4096];
    unsigned char* data = room;
    // Goes in as the room available and must come back as 0, so a caller cannot take the untouched
    // buffer for data.
    unsigned int length = sizeof(room);
    EXPECT_EQ(profile->readContainerListFile(&data, length),
              static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(bench.module.getLogicalCardView()->getContainer(0), nullptr);
}

// The first read finds no identifier, makes one and stores it; the second has to return the stored
// one. A new identifier on each read would make it useless for recognising the card.
TEST(ParvisClassicLayout, TheCacheIdentifierFileIsMadeOnceWhenMissing)
{
    ParvisClassicCardDescription card;
    card.hasCacheId = false;
    CParvisBench bench(card);
    auto* profile = bench.module.getPersoDesc();
    // The DF is selected before the read, and the new file is then found under 5011.
    ASSERT_EQ(bench.module._selectDF(IPersonalisationDesc::DF_VELKA_EFID), 0u);
    unsigned char first[8] = {0};
    unsigned char* out = first;
    ASSERT_EQ(profile->readCacheID(&out), 0u);
    EXPECT_TRUE(bench.card.hasFile(0x5011, 0x9999));
    EXPECT_EQ(bench.sentWith("00E00000").size(), 1u);
    unsigned char second[8] = {0};
    // The second read gets its own array, so that the comparison sets two separate results against
    // each other.
    out = second;
    ASSERT_EQ(profile->readCacheID(&out), 0u);
    EXPECT_EQ(Bytes(first, first + 8), Bytes(second, second + 8));
    // Rules out two arrays that are equal just because neither was written.
    EXPECT_NE(Bytes(first, first + 8), Bytes(8, 0));
    // Still one CREATE FILE, so the second read used the existing file.
    EXPECT_EQ(bench.sentWith("00E00000").size(), 1u);
}

} // namespace
