// Named files of the logical card view: reads bounded by the caller's room,
// unknown names, and directories kept in step with the card.
#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"
#include "module/CTestCardModule.h"
#include "module/CTestPersoDesc.h"
#include "objects/CFakeReader.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Records what the module asks of its profile and answers with statuses the test sets beforehand.
// A test can thus have a create, resize or delete refused and then check what became of the
// logical view. The directory delete and the two virtual operations always answer 0.
class CDirectoryPersoDesc : public CTestPersoDesc
{
public:
    explicit CDirectoryPersoDesc(ICardModuleBase* module) : CTestPersoDesc(module) {}
    unsigned int createDirectory(CApplication*) override
    {
        ++createCalls;
        return createStatus;
    }
    unsigned int deleteDirectory(CApplication*) override
    {
        ++deleteCalls;
        return 0;
    }
    // The size is read from the file object during the call, so an entry of 500 shows the view's
    // file already carried the new size when the card was asked. A refusal therefore has to bring
    // the old size back.
    unsigned int resizeFile(CFile* file) override
    {
        resizedTo.push_back(file->getSize());
        return resizeStatus;
    }
    unsigned int writeVirtualFile(CFile*, unsigned char*, unsigned int length) override
    {
        virtualWrites.push_back(length);
        return 0;
    }
    // The call is counted before the status is returned, so refused deletions are in fileDeletes
    // too.
    unsigned int deleteFile(CFile*) override
    {
        ++fileDeletes;
        return fileDeleteStatus;
    }
    unsigned int deleteVirtualFile(CFile*, CApplication*) override
    {
        ++virtualDeletes;
        return 0;
    }
    int createCalls = 0;
    int deleteCalls = 0;
    unsigned int createStatus = 0;
    std::vector<unsigned int> resizedTo;
    unsigned int resizeStatus = 0;
    std::vector<unsigned int> virtualWrites;
    int fileDeletes = 0;
    unsigned int fileDeleteStatus = 0;
    int virtualDeletes = 0;
};

class CNamedModule : public CTestCardModule
{
public:
    // Keeps a typed pointer beside the one handed to setPersoDesc, so that tests reach the
    // counters without a cast. It is null until this has run, which is why SetUp calls it before
    // any test touches profile.
    unsigned int instanciatePersoDesc() override
    {
        profile = new CDirectoryPersoDesc(this);
        setPersoDesc(profile);
        return 0;
    }
    CDirectoryPersoDesc* profile = nullptr;
};

class NamedFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module.setAid("A000000077010800");
        module.setReader(&reader);
        module.instanciatePersoDesc();
        QEL_CARD_FILE_ACCESS_CONDITION access = {};
        // At 300 bytes the file is larger than the 100-byte buffer of the read test and smaller
        // than the 500 bytes of the write test, so the first must be refused and the second must
        // resize.
        module.getLogicalCardView()->createNewFile(CString("big"), 0, 0, 300, 300, access, 0, 0);
    }

    // Declared before the module and so destroyed after it, because the module is given its
    // address in SetUp.
    CFakeReader reader;
    CNamedModule module;
};

// The view already knows that "big" holds 300 bytes, so a caller with room for 100 is refused
// before anything is read from the card.
TEST_F(NamedFiles, ReadsAreBoundedByTheCallersRoom)
{
    std::vector<unsigned char> out(100, 0);
    unsigned char* buffer = out.data();
    unsigned int length = 100;
    char big[] = "big";
    EXPECT_EQ(module.readFile(nullptr, big, &buffer, &length, 0),
              static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    // Only the SELECT went out; no READ BINARY.
    for (const CAPDUCommand& c : reader.commands())
        EXPECT_NE(c.GetINS(), 0xB0u);

    char missing[] = "none";
    // The length is both input and output: it goes in as the caller's room and may come back
    // changed. It is set to 100 again before each call so that no case inherits the result of the
    // one before.
    length = 100;
    EXPECT_EQ(module.readFile(nullptr, missing, &buffer, &length, 0),
              static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    char unknown[] = "nodir";
    length = 100;
    EXPECT_EQ(module.readFile(unknown, big, &buffer, &length, 0),
              static_cast<unsigned int>(SCARD_E_DIR_NOT_FOUND));
    // An unknown directory also clears the length, so a caller that looks only at the length sees
    // no bytes.
    EXPECT_EQ(length, 0u);
}

// Creation and deletion must change the view only when the profile has agreed. What the view alone
// can refuse, a duplicate name or a directory that is not empty, must not cost a transaction.
TEST_F(NamedFiles, DirectoriesKeepViewAndCardInStep)
{
    QEL_CARD_DIRECTORY_ACCESS_CONDITION access = {};
    char name[] = "keys";
    ASSERT_EQ(module.createDirectory(name, access), 0u);
    EXPECT_NE(module.getLogicalCardView()->getApplication(CString(name)), nullptr);
    // The count taken here stays the same over the second create, so the duplicate is found in the
    // view before a transaction begins.
    const int begins = reader.beginCalls();
    EXPECT_EQ(module.createDirectory(name, access), static_cast<unsigned int>(ERROR_FILE_EXISTS));
    EXPECT_EQ(reader.beginCalls(), begins);

    char refused[] = "refused";
    module.profile->createStatus = SCARD_W_SECURITY_VIOLATION;
    EXPECT_EQ(module.createDirectory(refused, access), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    // The profile refused the creation, so the name must not be left in the view, where it would
    // later be reported as existing.
    EXPECT_EQ(module.getLogicalCardView()->getApplication(CString(refused)), nullptr);

    // A directory with a file is not deleted, and no transaction is opened.
    CApplication* keys = module.getLogicalCardView()->getApplication(CString(name));
    keys->addFile(new CFile(CString("f"), 0, 0));
    const int before = reader.beginCalls();
    EXPECT_EQ(module.deleteDirectory(name), static_cast<unsigned int>(ERROR_DIR_NOT_EMPTY));
    EXPECT_EQ(reader.beginCalls(), before);
    // With its only file gone the same directory can be deleted, so the refusal above depended on
    // the content and not on the name.
    keys->removeFile(CString("f"));
    EXPECT_EQ(module.deleteDirectory(name), 0u);
    EXPECT_EQ(module.getLogicalCardView()->getApplication(CString(name)), nullptr);
    // Two deletions were asked for, but only the second reached the profile.
    EXPECT_EQ(module.profile->deleteCalls, 1);
}

// A write passes through lookup, resize, SELECT and UPDATE BINARY in that order, and a failure at
// one stage must keep the later ones from happening.
TEST_F(NamedFiles, WritesResizeSelectAndUpdateInChunks)
{
    std::vector<unsigned char> data(500, 0x5A);
    char big[] = "big";
    ASSERT_EQ(module.writeFile(nullptr, big, data.data(), 500, 0), 0u);
    EXPECT_EQ(module.profile->resizedTo, (std::vector<unsigned int>{500}));
    EXPECT_EQ(module.getLogicalCardView()->getRootFile(CString(big))->getSize(), 500u);
    std::vector<unsigned int> updates;
    for (const CAPDUCommand& c : reader.commands())
        if (c.GetINS() == 0xD6)
            updates.push_back(c.GetLc());
    // 500 bytes are cut into 228 + 228 + 44, so only the last chunk is shorter. The vector
    // comparison checks the order as well as the sizes.
    EXPECT_EQ(updates, (std::vector<unsigned int>{228, 228, 44}));
    ASSERT_FALSE(reader.commands().empty());
    EXPECT_EQ(reader.commands().front().GetINS(), 0xA4u);
    // A depth of 0 means each transaction that was begun has been ended again.
    EXPECT_EQ(reader.depth(), 0);

    // A refused resize leaves the view's size as the card has it.
    module.profile->resizeStatus = SCARD_E_NO_MEMORY;
    const size_t sent = reader.commands().size();
    EXPECT_EQ(module.writeFile(nullptr, big, data.data(), 100, 0),
              static_cast<unsigned int>(SCARD_E_NO_MEMORY));
    // The refused call asked for 100 bytes. The view must still say 500, otherwise later reads and
    // writes would work with a size the card never took.
    EXPECT_EQ(module.getLogicalCardView()->getRootFile(CString(big))->getSize(), 500u);
    EXPECT_EQ(reader.commands().size(), sent);

    // Virtual files go to the profile only.
    EXPECT_EQ(module.writeFile(nullptr, big, data.data(), 7, 1), 0u);
    EXPECT_EQ(module.profile->virtualWrites, (std::vector<unsigned int>{7}));
    EXPECT_EQ(reader.commands().size(), sent);

    char none[] = "none";
    char nodir[] = "nodir";
    // The directory is looked up before a transaction is begun, hence the unchanged count. For the
    // unknown file only the balance is checked, so a transaction may be opened as long as it is
    // closed on the error path.
    const int begins = reader.beginCalls();
    EXPECT_EQ(module.writeFile(nodir, big, data.data(), 7, 0),
              static_cast<unsigned int>(SCARD_E_DIR_NOT_FOUND));
    EXPECT_EQ(reader.beginCalls(), begins);
    EXPECT_EQ(module.writeFile(nullptr, none, data.data(), 7, 0),
              static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_EQ(reader.depth(), 0);
}

// Walks one file through the ways a deletion can fail, from lookup to profile to directory
// selection, before it succeeds. After each failure past the lookup the file must still be in the
// view.
TEST_F(NamedFiles, DeletesLeaveTheViewOnlyWhenTheCardDid)
{
    QEL_CARD_DIRECTORY_ACCESS_CONDITION dirAccess = {};
    QEL_CARD_FILE_ACCESS_CONDITION access = {};
    // The directory and its file are put straight into the view, so the profile's counters still
    // stand at 0 when the deletions start.
    CApplication* keys = module.getLogicalCardView()->addApplication(CString("keys"), dirAccess, 0x4100);
    keys->createNewFile(CString("k1"), 0x4101, 0, 32, 32, access, 0, 1);
    char dir[] = "keys";
    char k1[] = "k1";
    char big[] = "big";
    char none[] = "none";
    char nodir[] = "nodir";

    EXPECT_EQ(module.deleteFile(nodir, k1, 0), static_cast<unsigned int>(SCARD_E_DIR_NOT_FOUND));
    EXPECT_EQ(module.deleteFile(dir, none, 0), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_EQ(module.deleteFile(nullptr, none, 0), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    // All three lookups failed before the profile was asked to delete anything.
    EXPECT_EQ(module.profile->fileDeletes, 0);

    // Refused by the card: the file stays, the parent is selected again.
    module.profile->fileDeleteStatus = SCARD_W_SECURITY_VIOLATION;
    EXPECT_EQ(module.deleteFile(dir, k1, 1), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    EXPECT_NE(keys->getFile(CString(k1)), nullptr);
    // The last argument was 1, so the virtual counterpart is deleted as well, and it is counted
    // although the card refused the file itself.
    EXPECT_EQ(module.profile->virtualDeletes, 1);
    ASSERT_GE(reader.commands().size(), 2u);
    EXPECT_EQ(reader.commands().back().GetP1(), 0x03u); // SELECT parent

    // A directory that cannot be selected deletes nothing.
    module.profile->fileDeleteStatus = 0;
    // The queued 6A82 answers the next command, the SELECT of the directory, and comes back to the
    // caller as SCARD_E_FILE_NOT_FOUND. fileDeletes stays at 1, the count left by the refused
    // attempt above.
    reader.queueResponse(CAPDUResponse(0x6A82));
    EXPECT_EQ(module.deleteFile(dir, k1, 0), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_EQ(module.profile->fileDeletes, 1);
    EXPECT_NE(keys->getFile(CString(k1)), nullptr);

    ASSERT_EQ(module.deleteFile(dir, k1, 0), 0u);
    EXPECT_EQ(keys->getFile(CString(k1)), nullptr);
    ASSERT_EQ(module.deleteFile(nullptr, big, 0), 0u);
    EXPECT_EQ(module.getLogicalCardView()->getRootFile(CString(big)), nullptr);
    // The three are the refused attempt, k1 and big. The attempt whose directory could not be
    // selected adds none.
    EXPECT_EQ(module.profile->fileDeletes, 3);
    EXPECT_EQ(reader.depth(), 0);
}

// The name is resolved through the view, and 0 stands for "no such file".
TEST_F(NamedFiles, LogicalNamesGiveTheLayoutsIdentifier)
{
    QEL_CARD_FILE_ACCESS_CONDITION access = {};
    module.getLogicalCardView()->createNewFile(CString("cmapfile"), 0x5C01, 0, 32, 32, access, 0, 0);
    char cmap[] = "cmapfile";
    char none[] = "none";
    EXPECT_EQ(module.getEFIDFromLogicalName(cmap), 0x5C01u);
    EXPECT_EQ(module.getEFIDFromLogicalName(none), 0u);
    // This module has been given no AID, reader or profile. The lookup must still answer 0 for a
    // name that the other module knows.
    CTestCardModule bare;
    EXPECT_EQ(bare.getEFIDFromLogicalName(cmap), 0u);
}

} // namespace
