// The file interface's card files on the virtual Sorvan 2.2 card, without
// pcscd: EFs and DFs created, resized and deleted with their records in
// "eflist" and "dflist", and names the records cannot hold refused.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "CHex.h"
#include "CSorvan22CardModule.h"
#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CFile.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Sorvan22TestReader.h"
#include "Toolbox/PcscStatus.h"
#include "cards/sorvan22/CSorvan22Card.h"

using pcsctest::Bytes;
using pcsctest::CHex;
using sorvan22card::CSorvan22Card;

namespace
{

const unsigned int kInvalid = static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
const FILETYPE kTransparent = 0;

class Sorvan22IndexedFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_card = std::make_unique<CSorvan22Card>();
        m_reader = std::make_unique<CSorvan22TestReader>(*m_card);
        m_reader->AddRef();
        m_module = std::make_unique<CSorvan22CardModule>();
        m_module->setReader(m_reader.get());
        ASSERT_EQ(m_module->initialize(1), 0u);
        m_profile = m_module->getPersoDesc();
        ASSERT_NE(m_profile, nullptr);
        m_reader->sent.clear();
    }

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
        for (std::size_t i = 0; i < m_reader->sent.size(); ++i)
            if (m_reader->sent[i].size() >= prefix.size() &&
                std::equal(prefix.begin(), prefix.end(), m_reader->sent[i].begin()))
                return static_cast<int>(i);
        return -1;
    }

    std::unique_ptr<CSorvan22Card> m_card;
    std::unique_ptr<CSorvan22TestReader> m_reader;
    std::unique_ptr<CSorvan22CardModule> m_module;
    IPersonalisationDesc* m_profile = nullptr;
};

TEST_F(Sorvan22IndexedFilesTest, AFileIsListedCreatedResizedAndDeleted)
{
    CFile notes("notes", 0x0005, kTransparent, 1000, 1000, 0, 0, 0);
    ASSERT_EQ(m_profile->createFile(&notes), 0u);
    const Bytes record = CHex::bytes("6E 6F 74 65 73 00 00 00 00 05 00 03 E8 03 E8");
    Bytes append = CHex::bytes("00 E2 00 00 0F");
    append.insert(append.end(), record.begin(), record.end());
    const int appended = indexOf(append);
    ASSERT_GE(appended, 0);
    EXPECT_LT(appended, indexOf(CHex::bytes("00 E0 00 00")));
    EXPECT_EQ(records("5011/8001"), std::vector<Bytes>{record});
    EXPECT_TRUE(exists("5011/0005"));

    notes.setFileSize(500);
    m_reader->sent.clear();
    ASSERT_EQ(m_profile->resizeFile(&notes), 0u);
    EXPECT_EQ(indexOf(CHex::bytes("00 DC 01 04 0F")), static_cast<int>(m_reader->sent.size()) - 1);
    EXPECT_EQ(records("5011/8001"),
              std::vector<Bytes>{CHex::bytes("6E 6F 74 65 73 00 00 00 00 05 00 03 E8 01 F4")});

    m_reader->sent.clear();
    ASSERT_EQ(m_profile->deleteFile(&notes), 0u);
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
    CFile file("ninechars", 0x0007, kTransparent, 10, 10, 0, 0, 0);
    CApplication directory("ninechars", 0, 0x7101);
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

} // namespace
