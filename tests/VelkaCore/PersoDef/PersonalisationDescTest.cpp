/*
 * Checks how a card profile turns the index files of a card held in memory into a view of
 * directories and files, and how its helpers for rights, record search, cache identifier and PIN
 * policy answer. The profile under test replaces the object and container readers with counters,
 * so the tests can see which steps initialize takes, in what order, and what it does with their
 * status. Faults are set on the card and roles on the module before a call. The install root is
 * shared by the whole process, so the fixture points it at a temporary folder and resets it.
 */
#include <PCSC/pcsclite.h>
#include <sys/stat.h>

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "PersoDef/CPinPolicy.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "PersoDefTestUtil.h"
#include "TestHex.h"
#include "Toolbox/CInstallPaths.h"
#include "Toolbox/Win32Status.h"
#include "objects/CStubPersoDesc.h"
#include "p15card/CMemoryCardModule.h"
#include "p15card/CP15TestCard.h"

namespace
{

using velkatest::Bytes;

// The base with the layout left out: the two readers it calls record how
// they were reached.
class CTestProfile : public CStubPersoDesc<IPersonalisationDesc>
{
public:
    explicit CTestProfile(ICardModuleBase* module) : CStubPersoDesc<IPersonalisationDesc>(module) {}

    unsigned int readContainerIndex(short mode) override
    {
        ++containerReads;
        lastContainerMode = mode;
        return containerStatus;
    }
    unsigned int readObjectsIndex() override
    {
        ++objectReads;
        return objectStatus;
    }

    int containerReads = 0;
    int objectReads = 0;
    // -1 is not a mode that the tests pass, so it means the reader has not been called yet.
    short lastContainerMode = -1;
    unsigned int containerStatus = 0;
    unsigned int objectStatus = 0;
};

class LayoutProfile : public ::testing::Test
{
protected:
    LayoutProfile() : module(&card.getCard()), profile(&module)
    {
        // No policy file is found unless a test writes one.
        CInstallPaths::setInstallRootForTesting(install.path().c_str());
    }
    // This body runs before the members are destroyed, so the root is reset while the folder still
    // exists. Without the reset, later tests would look for their files in a removed folder.
    ~LayoutProfile() override { CInstallPaths::setInstallRootForTesting(nullptr); }

    CLogicalCardView* view() { return profile.getLogicalCardView(); }
    CMemoryCard::Node* rootFile(unsigned int fileId)
    {
        return card.getFile(card.getCard().getRoot(), fileId);
    }

    CTempFolder install;
    CP15TestCard card;
    CMemoryCardModule module;
    CTestProfile profile;
};

TEST_F(LayoutProfile, IndexFilesBuildDirectoriesAndFiles)
{
    ASSERT_EQ(0u, profile.initialize(&module, 0));
    EXPECT_TRUE(profile.isInitialized());
    EXPECT_EQ(1, profile.objectReads);
    EXPECT_EQ(1, profile.containerReads);
    EXPECT_EQ(0, profile.lastContainerMode);

    // "dflist": the two listed directories, none for free records.
    int applications = 0;
    for (CApplication* a = view()->getAllApplication(); a != nullptr; a = view()->getNextApplication())
        ++applications;
    EXPECT_EQ(2, applications);
    CApplication* mscp = view()->getApplication("mscp");
    CApplication* userdata = view()->getApplication("userdata"); // 8 characters, no terminator
    ASSERT_NE(mscp, nullptr);
    ASSERT_NE(userdata, nullptr);
    EXPECT_EQ(0x6D00u, mscp->getIndex());
    EXPECT_EQ(0x6D01u, userdata->getIndex());
    EXPECT_STREQ(userdata->getName(), "userdata");
    EXPECT_EQ(0x00050500u, mscp->getAccessCondition());
    EXPECT_EQ(IPersonalisationDesc::CREATOR_USER, mscp->getCreator());
    EXPECT_EQ(view()->getApplication("freerec"), nullptr);

    // Each directory gets its own "eflist".
    CFile* index = mscp->getFile("eflist");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(0x8001u, index->getIndex());
    EXPECT_EQ(1u, index->getType());
    EXPECT_EQ(64u, index->getSize());
    EXPECT_EQ(64u, index->getMaxSize());
    EXPECT_EQ(0x05000505u, index->getAccessCondition());
    EXPECT_EQ(1, index->isInternalFile());
    EXPECT_EQ(0, index->isVirtualFile());

    // For these records, bit 0x80 of the stored type byte becomes isVirtual and the lowest bit
    // becomes the type. So 0x81 is a virtual file of type 1, while 0x00 and 0x02 both give type 0.
    // An empty directory name means the root.
    struct Expected
    {
        const char* directory;
        const char* name;
        unsigned int fileId, type;
        short isVirtual;
        unsigned int maxSize, size, creator;
    } expected[] = {
        {"mscp", "cmapfile", 0x6D10, 1, 0, 512, 100, 1}, // type 0x01, 8 characters
        {"mscp", "kxc00", 0x6D11, 0, 0, 300, 270, 1},    // type 0x00
        {"userdata", "notes", 0x6D20, 1, 1, 128, 0, 3},  // type 0x81
        {"", "cardid", 0x6E01, 0, 0, 16, 16, 0},         // type 0x02
        {"", "cardcf", 0x6E02, 1, 1, 10, 10, 2},         // type 0x81
    };
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.name);
        CFile* file = view()->getFile(e.directory, e.name);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(e.fileId, file->getIndex());
        EXPECT_EQ(e.type, file->getType());
        EXPECT_EQ(e.isVirtual, file->isVirtualFile());
        EXPECT_EQ(e.maxSize, file->getMaxSize());
        EXPECT_EQ(e.size, file->getSize());
        EXPECT_EQ(e.creator, file->getCreator());
        EXPECT_EQ(0x05000005u, file->getAccessCondition());
        EXPECT_EQ(0, file->isInternalFile());
    }
    // Records with an empty name or identifier 0 are free.
    EXPECT_EQ(2, view()->countRootFile());
    EXPECT_EQ(view()->getFile("zeroid"), nullptr);
    // The directory that "dflist" leaves out is not read.
    EXPECT_EQ(view()->getFile("orphan"), nullptr);

    // The lookup takes a non-const pointer, hence the arrays. 0 means not found; it cannot be a
    // listed file, because records with identifier 0 are free.
    char name[] = "cmapfile";
    EXPECT_EQ(0x6D10u, profile.getEFIDFromLogicalName(name));
    char unknown[] = "nothere";
    EXPECT_EQ(0u, profile.getEFIDFromLogicalName(unknown));
    EXPECT_EQ(0u, profile.getEFIDFromLogicalName(nullptr));
}

TEST_F(LayoutProfile, FilesOfADirectoryMissingFromTheViewGoToTheRoot)
{
    // readFileIndex is called directly because initialize reads only the directories that "dflist"
    // names. The files of "ghost" are still read from the card, but without such a directory in
    // the view they are added to the root, and no directory is made for them.
    ASSERT_EQ(0u, profile.readFileIndex("ghost"));
    CFile* orphan = view()->getRootFile("orphan");
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(0x6D30u, orphan->getIndex());
    EXPECT_EQ(2u, orphan->getCreator());
    EXPECT_EQ(view()->getApplication("ghost"), nullptr);
}

TEST_F(LayoutProfile, ModesChooseWhatIsRead)
{
    // Mode 2: key containers only; no index file, no object reader.
    ASSERT_EQ(0u, profile.initialize(&module, 2));
    EXPECT_EQ(0, card.getCard().readCount);
    EXPECT_EQ(0, profile.objectReads);
    EXPECT_EQ(1, profile.containerReads);
    EXPECT_EQ(2, profile.lastContainerMode);
    EXPECT_TRUE(profile.isInitialized());
    EXPECT_EQ(view()->getAllApplication(), nullptr);

    // Any other mode: objects and containers, still no index file.
    ASSERT_EQ(0u, profile.initialize(&module, 1));
    EXPECT_EQ(0, card.getCard().readCount);
    EXPECT_EQ(1, profile.objectReads);
    EXPECT_EQ(2, profile.containerReads);

    // The object reader's failure stops before the containers.
    profile.objectStatus = static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    EXPECT_EQ(profile.objectStatus, profile.initialize(&module, 1));
    EXPECT_EQ(2, profile.containerReads);

    // The container reader's status is the result, and the profile counts
    // as initialised.
    profile.objectStatus = 0;
    profile.containerStatus = static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND);
    EXPECT_EQ(profile.containerStatus, profile.initialize(&module, 1));
    EXPECT_TRUE(profile.isInitialized());

    // A null module also clears the initialised state that the call before had set.
    EXPECT_EQ(static_cast<unsigned int>(SCARD_E_INVALID_TARGET), profile.initialize(nullptr, 0));
    EXPECT_FALSE(profile.isInitialized());
}

TEST_F(LayoutProfile, IndexReadFailuresAreReturned)
{
    // "dflist" refused: initialize stops with the card's status.
    card.getCard().denyRead(rootFile(CP15TestCard::kDfList));
    EXPECT_EQ(static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION), profile.initialize(&module, 0));
    EXPECT_EQ(0, profile.objectReads);
    EXPECT_FALSE(profile.isInitialized());

    // The root "eflist" missing: the directories are read, then its status.
    card.getCard().clearFailures();
    // Directories are read before the root's own files, which is why "mscp" and its files are in
    // the view although the root index fails.
    card.getCard().setMissing(rootFile(CP15TestCard::kEfList));
    EXPECT_EQ(static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND), profile.initialize(&module, 0));
    EXPECT_NE(view()->getFile("mscp", "cmapfile"), nullptr);

    // A directory's own "eflist" failing is not reported.
    CTestProfile other(&module);
    card.getCard().clearFailures();
    CMemoryCard::Node* mscp = rootFile(0x6D00);
    card.getCard().denyRead(card.getFile(mscp, CP15TestCard::kEfList));
    // The new profile starts with an empty view, so what is found there comes from this read
    // alone. The directory stays listed, just without its files.
    EXPECT_EQ(0u, other.readDirectoryIndex());
    EXPECT_NE(other.getLogicalCardView()->getApplication("mscp"), nullptr);
    EXPECT_EQ(other.getLogicalCardView()->getFile("mscp", "cmapfile"), nullptr);

    // A short read keeps the whole records only.
    CTestProfile shortened(&module);
    card.getCard().clearFailures();
    // 15 bytes hold the whole record of "mscp" but only a part of the one for "userdata", and the
    // part is dropped.
    card.getCard().setShortRead(rootFile(CP15TestCard::kDfList), 15);
    EXPECT_EQ(0u, shortened.readDirectoryIndex());
    EXPECT_NE(shortened.getLogicalCardView()->getApplication("mscp"), nullptr);
    EXPECT_EQ(shortened.getLogicalCardView()->getApplication("userdata"), nullptr);

    // An index longer than its buffer is not accepted.
    CTestProfile large(&module);
    card.getCard().clearFailures();
    // Zero bytes would count as free records and leave the view empty anyway, so it is the status
    // that shows the refusal.
    card.getCard().addFile(card.getCard().getRoot(), CP15TestCard::kDfList, "dflist", Bytes(4097, 0));
    EXPECT_NE(0u, large.readDirectoryIndex());
    EXPECT_EQ(large.getLogicalCardView()->getAllApplication(), nullptr);

    // An empty index adds nothing.
    CTestProfile empty(&module);
    card.getCard().addFile(card.getCard().getRoot(), CP15TestCard::kDfList, "dflist", Bytes());
    EXPECT_EQ(0u, empty.readDirectoryIndex());
    EXPECT_EQ(empty.getLogicalCardView()->getAllApplication(), nullptr);
}

TEST_F(LayoutProfile, RightsOfEachCreator)
{
    // Columns: nobody, user, administrator, both authenticated.
    const bool table[5][4] = {
        {false, false, true, true}, // 0 administrator
        {false, true, true, true},  // 1 user
        {true, true, true, true},   // 2 nobody
        {false, false, true, true}, // 3 administrator directory
        {false, false, false, false},
    };
    const bool roles[4][2] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (unsigned int creator = 0; creator < 5; ++creator)
    {
        for (int role = 0; role < 4; ++role)
        {
            module.setAuthenticated(roles[role][0], roles[role][1]);
            EXPECT_EQ(table[creator][role], profile.verifyRightCreator(creator))
                << "creator " << creator << " role " << role;
        }
    }
    // Both roles are present here, so the refusal comes from the unknown creator value alone.
    module.setAuthenticated(true, true);
    EXPECT_FALSE(profile.verifyRightCreator(0xFFFFFFFFu));
}

TEST_F(LayoutProfile, CreatorOfNewFilesAndDirectories)
{
    // The five objects are reused for all cases, so each update has to replace the creator left by
    // the one before: plain goes from 2 to 1 and then to 0.
    CFile plain("plain", 1, 0, 8, 8, 0x04000000, 0, 0);
    CFile userFile("user", 2, 0, 8, 8, 0x05000005, 0, 0);
    CApplication adminDirectory("a", 0x00040000, 3);
    CApplication userDirectory("u", 0x00050500, 4);
    CApplication closedDirectory("c", 0x00020000, 5);
    // The access condition decides first: the user file and user directory get creator 1 and the
    // directory with 0x00040000 gets 3, whoever is authenticated. The plain file and the closed
    // directory follow the roles instead: 2 with nobody, 1 with the user, and 0 with the
    // administrator, who wins when both are present.
    struct Case
    {
        bool user, admin;
        unsigned int plain, userFile, adminDirectory, userDirectory, closedDirectory;
    } cases[] = {
        {false, false, 2, 1, 3, 1, 2},
        {true, false, 1, 1, 3, 1, 1},
        {false, true, 0, 1, 3, 1, 0},
        {true, true, 0, 1, 3, 1, 0},
    };
    for (const Case& c : cases)
    {
        module.setAuthenticated(c.user, c.admin);
        profile.updateFileCreator(&plain);
        profile.updateFileCreator(&userFile);
        profile.updateDirectoryCreator(&adminDirectory);
        profile.updateDirectoryCreator(&userDirectory);
        profile.updateDirectoryCreator(&closedDirectory);
        SCOPED_TRACE(c.user * 2 + c.admin);
        EXPECT_EQ(c.plain, plain.getCreator());
        EXPECT_EQ(c.userFile, userFile.getCreator());
        EXPECT_EQ(c.adminDirectory, adminDirectory.getCreator());
        EXPECT_EQ(c.userDirectory, userDirectory.getCreator());
        EXPECT_EQ(c.closedDirectory, closedDirectory.getCreator());
    }
}

class RecordSearch : public LayoutProfile
{
protected:
    // Status 0 is expected even when nothing matches; the answer is the record number, counted
    // from 1, with 0 for no match. Starting from 0xDEAD shows that the number was really written.
    unsigned int find(const std::string& pattern, unsigned int offset)
    {
        unsigned int record = 0xDEAD;
        EXPECT_EQ(0u, profile.findRecordNumber(
                          &record, reinterpret_cast<unsigned char*>(const_cast<char*>(pattern.data())),
                          static_cast<unsigned int>(pattern.size()), offset));
        return record;
    }
    // findRecordNumber has no file argument and works on the card's current file, so the directory
    // and the file have to be selected first.
    void selectRecords(const std::vector<Bytes>& records)
    {
        CMemoryCard::Node* file =
            card.getCard().addRecordFile(card.getCard().getRoot(), 0x7000, "records", records);
        card.getCard().setCurrentDirectory(card.getCard().getRoot());
        card.getCard().setCurrentFile(file);
    }
};

TEST_F(RecordSearch, FindsTheFirstMatchingRecord)
{
    selectRecords(
        {Bytes{'a', 'a', 'P', 'A', 'T', 'T'}, Bytes{'b', 'b', 'X', 'Y'}, Bytes{'c', 'c', 'X', 'Y'}});
    // XY stands at offset 2 in both records 2 and 3, and the lower number wins. With cc in front
    // and offset 0, only record 3 matches.
    EXPECT_EQ(1u, find("PATT", 2));
    EXPECT_EQ(2u, find("XY", 2));
    EXPECT_EQ(3u, find("ccXY", 0));
    // The search ends on the first failing read: past the last record.
    const int before = card.getCard().readCount;
    EXPECT_EQ(0u, find("none", 0));
    EXPECT_EQ(3, card.getCard().readCount - before);
}

TEST_F(RecordSearch, ComparesOnlyBytesTheCardReturned)
{
    // Record 3 holds "PA" where the stale bytes of record 2 would complete
    // the pattern.
    selectRecords({Bytes{'r', 'r', 'r', 'r', 'P', 'A', 'x', 'x'},
                   Bytes{'s', 's', 's', 's', 's', 's', 'T', 'T'}, Bytes{'c', 'c', 'c', 'c', 'P', 'A'}});
    // Record 3 is 6 bytes long, while four pattern bytes from offset 4 need 8. The missing two
    // would be the TT of record 2 if the returned length were not respected.
    EXPECT_EQ(0u, find("PATT", 4));
    // An offset beyond any record, or one whose end would overflow.
    EXPECT_EQ(0u, find("PA", 4096));
    // 0xFFFFFFFF plus the pattern length of 2 wraps to 1 in 32 bits, which would pass for an end
    // inside the record.
    EXPECT_EQ(0u, find("PA", 0xFFFFFFFFu));
}

TEST_F(RecordSearch, StopsAfterRecord255)
{
    // None of the 300 records matches, so it is the limit and not the end of the file that stops
    // the search.
    selectRecords(std::vector<Bytes>(300, Bytes{'n', 'o'}));
    const int before = card.getCard().readCount;
    EXPECT_EQ(0u, find("yes", 0));
    EXPECT_EQ(255, card.getCard().readCount - before);

    std::vector<Bytes> records(300, Bytes{'n', 'o'});
    // Index 254 is record 255, the last one the search still looks at.
    records[254] = Bytes{'y', 'e', 's'};
    selectRecords(records);
    EXPECT_EQ(255u, find("yes", 0));
}

TEST_F(RecordSearch, FailingReadGivesZero)
{
    selectRecords({Bytes{'a'}});
    card.getCard().denyRead(card.getCard().getCurrentFile());
    EXPECT_EQ(0u, find("a", 0));
    card.getCard().setCurrentFile(nullptr);
    EXPECT_EQ(0u, find("a", 0));
    // The 7 would survive if the null pattern were turned away before the result is set.
    unsigned int record = 7;
    EXPECT_EQ(0u, profile.findRecordNumber(&record, nullptr, 1, 0));
    EXPECT_EQ(0u, record);
}

TEST_F(LayoutProfile, CacheIdentifierIsWrittenToItsFile)
{
    CMemoryCard::Node* cache = card.getCard().addFile(card.getCard().getRoot(), 0x9999, "cache", Bytes(8, 0));
    card.getCard().setCurrentDirectory(card.getCard().getRoot());
    unsigned char id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(0u, profile.updateCacheID(id));
    EXPECT_EQ(Bytes(id, id + 8), cache->content);

    card.getCard().setWritesDenied(true);
    EXPECT_EQ(static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION), profile.updateCacheID(id));
    // Writes are still denied here, yet the missing file is what gets reported: finding the file
    // comes before writing to it.
    card.getCard().setMissing(cache);
    EXPECT_EQ(static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND), profile.updateCacheID(id));
    EXPECT_EQ(static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER), profile.updateCacheID(nullptr));
    unsigned char* none = nullptr;
    EXPECT_EQ(0u, profile.readCacheID(&none));
}

TEST_F(LayoutProfile, NeutralDefaults)
{
    EXPECT_EQ(0x5011u, profile.getCryptoApplicationDF());
    EXPECT_EQ(0x00050500u, profile.getDefaultDFAccessCondition());
    EXPECT_EQ(10u, profile.getDefaultDFMaxFileNumber());
    EXPECT_NE(profile.getDefaultLogicalFileStructure(), nullptr);
    // The default structure is a view of its own, apart from the one filled from the card.
    EXPECT_NE(profile.getDefaultLogicalFileStructure(), profile.getLogicalCardView());
    // The base accepts even a null object, while the PKCS#15 test profile refuses one.
    EXPECT_TRUE(profile.canCreateObject(nullptr));
    EXPECT_EQ(nullptr, profile.getPinPolicy());
}

// Builds a policy file whose Md5 attribute matches its settings, so a test can choose the PIN
// length range and still have the file accepted.
std::string signedPolicy(unsigned int minimum, unsigned int maximum)
{
    // Range active, masking active by default, the default key, MD5.
    std::vector<unsigned char> data = {0, 1, 1};
    const unsigned char key[] = {0xF3, 0xB4, 0x24, 0xED, 0xC2, 0x60, 0xEC, 0x41, 0xCA, 0x52,
                                 0x6F, 0xBA, 0xE7, 0x27, 0x25, 0xBB, 0x7E, 0x48, 0x5C};
    data.insert(data.end(), key, key + sizeof(key));
    // Each value goes in low byte first, so 5 becomes 05 00 00 00. The 3 leading bytes, 19 key
    // bytes and eight values of 4 bytes make 54 bytes under the digest. Their order matters, since
    // another order gives another digest.
    for (unsigned int v : {minimum, maximum, 0u, 0u, 0u, 0u, 0u, 0u})
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<unsigned char>(v >> (8 * i)));
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned char b : digest)
    {
        // The high half of the byte comes first, so 0xA7 becomes the letters A7.
        const char* digits = "0123456789ABCDEF";
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return "<P><Configuration><Range Minimum=\"" + std::to_string(minimum) + "\" Maximum=\"" +
           std::to_string(maximum) + "\" Activate=\"1\"/><Hash Md5=\"" + hex + "\"/></Configuration></P>";
}

TEST_F(LayoutProfile, PinPolicyComesFromTheInstallFolderOnce)
{
    EXPECT_FALSE(profile.readPinPolicy());
    EXPECT_EQ(nullptr, profile.getPinPolicy());

    install.write("WQPinPolicy.xml", signedPolicy(5, 9));
    install.write("QELMiddlewareConf.xml",
                  "<Middleware><Configuration><SessionTimeout Time=\"30\" Activate=\"1\"/></Configuration>"
                  "</Middleware>");
    // Mode 2 reads no index file, yet the policy is loaded. The length range comes from the first
    // file and the timeout from the second, and both end up in one policy object.
    ASSERT_EQ(0u, profile.initialize(&module, 2));
    CPinPolicy* policy = profile.getPinPolicy();
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(5u, policy->getMinLength());
    EXPECT_EQ(9u, policy->getMaxLength());
    EXPECT_TRUE(policy->isSessionTimeoutActive());
    EXPECT_EQ(30, policy->getSessionTimeout());

    // Read once: a changed file does not replace the held policy.
    install.write("WQPinPolicy.xml", signedPolicy(7, 9));
    // The result true means that a policy is held, not that the file was read again: the minimum
    // stays 5 although the file now says 7.
    EXPECT_TRUE(profile.readPinPolicy());
    EXPECT_EQ(policy, profile.getPinPolicy());
    EXPECT_EQ(5u, profile.getPinPolicy()->getMinLength());

    // A policy path naming a FIFO or a directory gives no policy, at once.
    CTestProfile fifo(&module);
    // The old entry has to go first, because mkfifo and mkdir fail on a name that exists. Opening
    // a FIFO for reading normally blocks until a writer comes, so a reader that simply opened the
    // path would hang the test.
    ASSERT_EQ(0, ::unlink(install.file("WQPinPolicy.xml").c_str()));
    ASSERT_EQ(0, mkfifo(install.file("WQPinPolicy.xml").c_str(), 0600));
    EXPECT_FALSE(fifo.readPinPolicy());
    // Each case needs its own profile, because one that already holds a policy answers true
    // whatever is at the path.
    CTestProfile directory(&module);
    ASSERT_EQ(0, ::unlink(install.file("WQPinPolicy.xml").c_str()));
    ASSERT_EQ(0, ::mkdir(install.file("WQPinPolicy.xml").c_str(), 0700));
    EXPECT_FALSE(directory.readPinPolicy());
}

TEST(InstallPaths, FilesLiveUnderTheInstallRoot)
{
    CInstallPaths::setInstallRootForTesting(nullptr);
    const std::string root = static_cast<const char*>(CInstallPaths::getInstallRoot());
    EXPECT_FALSE(root.empty());
    EXPECT_EQ(root + "/WQPinPolicy.xml",
              std::string(CInstallPaths::getInstallFile(CInstallPaths::kPinPolicyFileName)));
    // The root ends in a slash here, and the joined path must still have only one.
    CInstallPaths::setInstallRootForTesting("/tmp/velka-root/");
    EXPECT_EQ(std::string("/tmp/velka-root/QELPinPolicy.xml"),
              std::string(CInstallPaths::getInstallFile(CInstallPaths::kP15PinPolicyFileName)));
    // An empty root counts as none and brings back the default, so no test root is left set for
    // the tests that follow.
    CInstallPaths::setInstallRootForTesting("");
    EXPECT_EQ(root, std::string(CInstallPaths::getInstallRoot()));
}

} // namespace
