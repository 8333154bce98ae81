// The file interface on the virtual Sorvan 2.2 card, without pcscd: EFs
// and DFs created, resized and deleted with their records in "eflist" and
// "dflist", names the records cannot hold refused, and the virtual
// "cmapfile" and certificate files made from the logical card view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "CHex.h"
#include "CSorvan22CardModule.h"
#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Sorvan22TestReader.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "cards/sorvan22/CSorvan22Card.h"
#include "objects/CSelfSignedCertificate.h"

using pcsctest::Bytes;
using pcsctest::CHex;
using sorvan22card::CSorvan22Card;

namespace
{

// The PC/SC status constant is signed, while the profile's methods return unsigned values. The
// cast lets the two be compared directly.
const unsigned int kInvalid = static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
const FILETYPE kTransparent = 0;

// The module talks to a virtual card through a test reader that keeps each command in sent. The
// tests can therefore check both which commands went out, and in what order, and what the card
// holds afterwards.
class Sorvan22IndexedFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_card = std::make_unique<CSorvan22Card>();
        m_reader = std::make_unique<CSorvan22TestReader>(*m_card);
        // The unique_ptr does not take part in the reader's reference count, so this call records
        // the test's own hold on it.
        m_reader->AddRef();
        m_module = std::make_unique<CSorvan22CardModule>();
        // The reader must be in place before initialize, which talks to the card through it, and
        // the profile is fetched only once that has succeeded.
        m_module->setReader(m_reader.get());
        ASSERT_EQ(m_module->initialize(1), 0u);
        m_profile = m_module->getPersoDesc();
        ASSERT_NE(m_profile, nullptr);
        // Commands sent during initialisation are dropped, so index 0 is the first command of the
        // test itself.
        m_reader->sent.clear();
    }

    // Returns a copy made under the lock, so the caller can compare it freely. A missing file and
    // a file without records both give an empty vector; use exists to tell them apart.
    std::vector<Bytes> records(const std::string& path)
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        const pcsctest::CCardFile* file = m_card->findFile(path);
        return file != nullptr ? file->records : std::vector<Bytes>();
    }

    bool exists(const std::string& path)
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return m_card->findFile(path) != nullptr;
    }

    // The index of the first command with the prefix, or -1.
    int indexOf(const Bytes& prefix) const
    {
        // The size check comes first because std::equal would otherwise read past the end of a
        // command shorter than the prefix.
        for (std::size_t i = 0; i < m_reader->sent.size(); ++i)
            if (m_reader->sent[i].size() >= prefix.size() &&
                std::equal(prefix.begin(), prefix.end(), m_reader->sent[i].begin()))
                return static_cast<int>(i);
        return -1;
    }

    // Members are destroyed in reverse order: the module first, then the reader it points to, then
    // the card the reader refers to. Keep the declarations in this order. m_profile is obtained
    // from the module and is not deleted here.
    std::unique_ptr<CSorvan22Card> m_card;
    std::unique_ptr<CSorvan22TestReader> m_reader;
    std::unique_ptr<CSorvan22CardModule> m_module;
    IPersonalisationDesc* m_profile = nullptr;
};

TEST_F(Sorvan22IndexedFilesTest, AFileIsListedCreatedResizedAndDeleted)
{
    CFile notes("notes", 0x0005, kTransparent, 1000, 1000, 0, 0, 0);
    ASSERT_EQ(m_profile->createFile(&notes), 0u);
    // The record has 15 bytes: the name padded with zeros to 8, the identifier 00 05, a zero byte,
    // and two sizes of 1000 (03 E8). Its length is the 0F that ends the APPEND RECORD header
    // below.
    const Bytes record = CHex::bytes("6E 6F 74 65 73 00 00 00 00 05 00 03 E8 03 E8");
    Bytes append = CHex::bytes("00 E2 00 00 0F");
    append.insert(append.end(), record.begin(), record.end());
    const int appended = indexOf(append);
    ASSERT_GE(appended, 0);
    // The list entry is written before CREATE FILE. If no CREATE FILE was sent, indexOf gives -1
    // and this check fails as well.
    EXPECT_LT(appended, indexOf(CHex::bytes("00 E0 00 00")));
    EXPECT_EQ(records("5011/8001"), std::vector<Bytes>{record});
    EXPECT_TRUE(exists("5011/0005"));

    notes.setFileSize(500);
    m_reader->sent.clear();
    ASSERT_EQ(m_profile->resizeFile(&notes), 0u);
    // UPDATE RECORD rewrites record 1 whole, and it has to be the last command. As indexOf finds
    // the first match, this also shows that it was sent only once.
    EXPECT_EQ(indexOf(CHex::bytes("00 DC 01 04 0F")), static_cast<int>(m_reader->sent.size()) - 1);
    // Only the last size changes, from 03 E8 (1000) to 01 F4 (500); the size before it stays at
    // 1000.
    EXPECT_EQ(records("5011/8001"),
              std::vector<Bytes>{CHex::bytes("6E 6F 74 65 73 00 00 00 00 05 00 03 E8 01 F4")});

    m_reader->sent.clear();
    ASSERT_EQ(m_profile->deleteFile(&notes), 0u);
    // DELETE FILE is the first command, so the list record goes after the file. Creation works the
    // other way round. In both cases a break between the two steps leaves an entry without a file,
    // not a file without an entry.
    EXPECT_EQ(indexOf(CHex::bytes("00 E4 02 00 02 00 05")), 0);
    EXPECT_GE(indexOf(CHex::bytes("80 32 01 04")), 0);
    EXPECT_TRUE(records("5011/8001").empty());
    EXPECT_FALSE(exists("5011/0005"));

    // A file the list does not hold: the failing READ RECORD's status.
    CFile absent("absent", 0x0006, kTransparent, 10, 10, 0, 0, 0);
    EXPECT_NE(m_profile->resizeFile(&absent), 0u);
}

TEST_F(Sorvan22IndexedFilesTest, ADirectoryIsListedAndGetsItsOwnFileList)
{
    CApplication directory("mydir", 0, 0x7100);
    ASSERT_EQ(m_profile->createDirectory(&directory), 0u);
    // A directory record is shorter than a file record: 8 bytes of name and the identifier 71 00,
    // with no sizes.
    EXPECT_EQ(records("5011/8000"), std::vector<Bytes>{CHex::bytes("6D 79 64 69 72 00 00 00 71 00")});
    EXPECT_TRUE(exists("5011/7100/8001"));
    // eflist itself is not listed.
    EXPECT_TRUE(records("5011/8001").empty());

    ASSERT_EQ(m_profile->deleteDirectory(&directory), 0u);
    EXPECT_FALSE(exists("5011/7100"));
    EXPECT_TRUE(records("5011/8000").empty());
}

TEST_F(Sorvan22IndexedFilesTest, NamesLongerThanTheRecordsNameFieldAreRefusedBeforeAnyCommand)
{
    // Nine characters, one more than the 8-byte name field can take.
    CFile file("ninechars", 0x0007, kTransparent, 10, 10, 0, 0, 0);
    CApplication directory("ninechars", 0, 0x7101);
    // The calls are wrapped so that the loop can check the command log after each one. The log is
    // not cleared in between, so it stays empty only if none of the calls so far sent anything.
    const std::vector<std::function<unsigned int()>> operations = {
        [&] { return m_profile->createFile(&file); },
        [&] { return m_profile->resizeFile(&file); },
        [&] { return m_profile->deleteFile(&file); },
        [&] { return m_profile->createDirectory(&directory); },
        [&] { return m_profile->deleteDirectory(&directory); },
    };
    for (std::size_t i = 0; i < operations.size(); ++i)
    {
        EXPECT_EQ(operations[i](), kInvalid) << i;
        EXPECT_TRUE(m_reader->sent.empty()) << i;
    }
}

TEST_F(Sorvan22IndexedFilesTest, TheCMapFileIsWrittenIntoContainersAndReadBackFromThem)
{
    PinHolder pin("1234");
    ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 4, nullptr), 0u);
    CLogicalCardView* view = m_module->getLogicalCardView();
    ASSERT_EQ(view->countContainer(), 0);

    // Entries 0 and 2 name containers the card does not have yet.
    Bytes map(860, 0x00);
    // The map has 10 entries of 86 bytes. Entry 2 starts at byte 172, and its byte 80 is byte 252
    // of the map. Entry 1 stays zero.
    memcpy(map.data(), "first", 5);
    map[80] = 0x03;
    memcpy(map.data() + 2 * 86, "third", 5);
    map[2 * 86 + 80] = 0x01;
    CFile written("cmapfile", 1, kTransparent, 0, 0, 0, 0, 1);
    ASSERT_EQ(m_profile->writeVirtualFile(&written, map.data(), 860), 0u);
    // The zero entry makes no container, and the others keep their position: "third" is found at
    // index 2, not at 1, although there are only two containers.
    ASSERT_EQ(view->countContainer(), 2);
    ASSERT_NE(view->getContainer(2u), nullptr);
    EXPECT_EQ(std::string(view->getContainer(2u)->getName()), "third");
    EXPECT_EQ(records("5011/3000").size(), 2u);

    CFile read("cmapfile", 1, kTransparent, 0, 0, 0, 0, 1);
    // The read call gets no buffer size: length goes in as 0 and comes back as the number of bytes
    // written. The buffer must therefore be larger than the biggest file read, here 860 bytes.
    unsigned char out[4096];
    unsigned int length = 0;
    ASSERT_EQ(m_profile->readVirtualFile(&read, out, &length), 0u);
    ASSERT_EQ(length, 860u);
    EXPECT_EQ(Bytes(out, out + 860), map);
    // A second read is the kept copy, not the view.
    view->getContainer(2u)->setName("renamed");
    length = 0;
    ASSERT_EQ(m_profile->readVirtualFile(&read, out, &length), 0u);
    EXPECT_EQ(Bytes(out, out + length), map);
}

TEST_F(Sorvan22IndexedFilesTest, ACertificateFileBecomesItsContainersCertificateOnTheCard)
{
    PinHolder pin("1234");
    ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 4, nullptr), 0u);
    // A map of only four entries, 344 bytes, is accepted too. The one in use is the last, so the
    // container gets index 3, the number at the end of "ksc03".
    Bytes map(4 * 86, 0x00);
    memcpy(map.data() + 3 * 86, "holder", 6);
    map[3 * 86 + 80] = 0x01;
    CFile cmap("cmapfile", 1, kTransparent, 0, 0, 0, 0, 1);
    ASSERT_EQ(m_profile->writeVirtualFile(&cmap, map.data(), static_cast<unsigned int>(map.size())), 0u);
    CKeyContainer* container = m_module->getLogicalCardView()->getContainer(3u);
    ASSERT_NE(container, nullptr);

    CApplication mscp("mscp", 0, 0x7000);
    CFile ksc("ksc03", 0x0103, kTransparent, 0, 0, 0, 0, 1);
    // Creating the virtual file attaches a signature certificate to container 3 before there is
    // any content. Its identifiers follow from the index: 0x2000 + 3 for the value and 0x2100 + 3
    // for the attributes.
    ASSERT_EQ(m_profile->createVirtualFile(&ksc, &mscp), 0u);
    CCertificate* certificate = container->getSignatureCertificate();
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(certificate->getEFID(), 0x2003u);
    EXPECT_EQ(certificate->getAttributeEFID(), 0x2103u);
    // The file holds its own copy of the container, sharing its objects.
    ASSERT_NE(ksc.getLinkedContainer(), nullptr);
    EXPECT_EQ(ksc.getLinkedContainer()->getIndex(), 3u);
    // The pointers are compared, not the contents: a change made through the file's copy of the
    // container is seen in the logical card view as well.
    EXPECT_EQ(ksc.getLinkedContainer()->getSignatureCertificate(), certificate);

    const CSelfSignedCertificate made(CSelfSignedCertificate::RSA_KEY);
    Bytes der = made.der();
    ASSERT_EQ(m_profile->writeVirtualFile(&ksc, der.data(), static_cast<unsigned int>(der.size())), 0u);
    {
        // findFile returns pointers into the card, so the lock must cover every use of them and
        // not just the lookup.
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        const pcsctest::CCardFile* value = m_card->findFile("5011/9001/2003");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->content, der);
        EXPECT_NE(m_card->findFile("5011/9001/2103"), nullptr);
        // Listed among the public objects.
        const Bytes& list = m_card->findFile("5011/4000")->content;
        // The last two bytes are the identifier 0x2003 of the certificate's value, high byte
        // first. The search accepts the entry at any position in the list.
        const Bytes entry = {0xFF, 0x20, 0x03};
        EXPECT_NE(std::search(list.begin(), list.end(), entry.begin(), entry.end()), list.end());
    }
    unsigned char out[4096];
    unsigned int length = 0;
    ASSERT_EQ(m_profile->readVirtualFile(&ksc, out, &length), 0u);
    EXPECT_EQ(Bytes(out, out + length), der);

    // Another application, or an index without a container, links nothing.
    CApplication other("other", 0, 0x7001);
    CFile elsewhere("ksc03", 0x0104, kTransparent, 0, 0, 0, 0, 1);
    // A file that links to nothing is still created with status 0. Success therefore does not
    // promise a container, and the linked container has to be checked for null.
    EXPECT_EQ(m_profile->createVirtualFile(&elsewhere, &other), 0u);
    CFile unknown("kxc07", 0x0105, kTransparent, 0, 0, 0, 0, 1);
    EXPECT_EQ(m_profile->createVirtualFile(&unknown, &mscp), 0u);
    EXPECT_EQ(elsewhere.getLinkedContainer(), nullptr);
    EXPECT_EQ(unknown.getLinkedContainer(), nullptr);
}

} // namespace
