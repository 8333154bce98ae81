/*
 * Checks the directories and files a CLogicalCardView holds: a list of root files plus
 * applications, each with files of its own. Passing index 0 asks the owner to pick the first free
 * one, and file and directory names are matched without regard to case. Walks over the root files
 * and lookups among them share one cursor in the view, so the order of such calls matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CKeyPair.h"
#include "objects/ViewTestObjects.h"

namespace
{

TEST(FileStructure, NewDirectoryTakesTheFirstFreeIndexAndComesFirst)
{
    CLogicalCardView view;
    view.initialize(0x0100, 0x5000);
    view.addApplication("first", 0x00050500, 0x5000);
    view.addApplication("second", 0x00050500, 0x5001);
    // The view was given 0x5000 as its first directory index; 0x5000 and 0x5001 are taken, so
    // index 0 becomes 0x5002. The EFID is that index as hexadecimal text.
    CApplication* added = view.addApplication("third", 0x00050500, 0);
    EXPECT_EQ(0x5002u, added->getIndex());
    EXPECT_EQ(CString("5002"), added->getEFID());
    EXPECT_EQ(10u, added->getMaxNbFile());
    EXPECT_EQ(added, view.getAllApplication());
}

TEST(FileStructure, NewRootFileFillsTheFirstGapAndIsAppended)
{
    CLogicalCardView view;
    view.initialize(0x0100, 0x5000);
    view.createNewFile("a", 0x0100, 0, 10, 20, 0x05000005, 0, 0);
    view.createNewFile("c", 0x0102, 0, 10, 20, 0x05000005, 0, 0);
    // Taken are 0x0100 and 0x0102, so the gap at 0x0101 is filled. The list is not sorted by
    // index: the walk below meets a, c and then b.
    CFile* added = view.createNewFile("b", 0, 1, 10, 20, 0x05000005, 0, 1);
    EXPECT_EQ(0x0101u, added->getIndex());
    EXPECT_EQ(0x01u, added->getSFI());
    EXPECT_EQ(10u, added->getSize());
    EXPECT_EQ(20u, added->getMaxSize());
    EXPECT_TRUE(added->isVirtualFile());
    EXPECT_EQ(nullptr, added->getParent());
    view.getAllRootFile();
    view.getNextFile();
    EXPECT_EQ(added, view.getNextFile());

    // A first file id of 0 gives index 0: the index lookup never finds 0.
    CLogicalCardView zero;
    EXPECT_EQ(0u, zero.createNewFile("z", 0, 0, 0, 0, 0, 0, 0)->getIndex());
}

TEST(FileStructure, DirectoryNumbersItsFilesFromOneAndPassesItsCreatorOn)
{
    CApplication directory("mscp", 0x00050500, 0x5001);
    directory.setCreator(0x77);
    directory.createNewFile("kxc00", 1, 0, 0, 0, 0, 0, 0);
    directory.createNewFile("kxc01", 2, 0, 0, 0, 0, 0, 0);
    // Indexes 1 and 2 are in use and a directory counts from 1, so the file gets 3.
    CFile* added = directory.createNewFile("kxc02", 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(3u, added->getIndex());
    EXPECT_EQ(0x77u, added->getCreator());
    EXPECT_EQ(&directory, added->getParent());
    EXPECT_EQ(3, directory.countFile());
    EXPECT_EQ(added, directory.getFile("KXC02"));
    directory.removeFile("kxc01");
    // Index 2 belonged to kxc01, so removal by name takes the file out of the index lookup too.
    EXPECT_EQ(nullptr, directory.getFile(2u));
}

TEST(FileStructure, FileLookupsByDirectoryAndName)
{
    CLogicalCardView view;
    CApplication* mscp = view.addApplication("mscp", 0, 0x5001);
    CFile* cmap = mscp->createNewFile("cmapfile", 0x5101, 0, 0, 0, 0, 0, 0);
    CFile* cardid = view.createNewFile("cardid", 0x0102, 0, 0, 0, 0, 0, 0);

    EXPECT_EQ(mscp, view.getApplication("MSCP"));
    EXPECT_EQ(cmap, view.getFile("MSCP", "CmapFile"));
    EXPECT_EQ(cmap, view.getFile("mscp", 0x5101u));
    // An empty directory name stands for the root, whereas an empty file name or index 0 matches
    // nothing.
    EXPECT_EQ(cardid, view.getFile("", "CARDID"));
    EXPECT_EQ(cardid, view.getFile("", 0x0102u));
    EXPECT_EQ(nullptr, view.getFile("mscp", ""));
    EXPECT_EQ(nullptr, view.getFile("mscp", 0u));
    EXPECT_EQ(nullptr, view.getFile("nowhere", "cmapfile"));
    EXPECT_EQ(nullptr, view.getFile("nowhere", 0x5101u));
    // The root first, then the directories in order.
    EXPECT_EQ(cmap, view.getFile(CString("cmapfile")));
    EXPECT_EQ(cardid, view.getFile(CString("cardid")));
}

TEST(FileStructure, VirtualFileContentIsBounded)
{
    // The declared sizes of 6 do not limit the content; the bound is kMaxDataSize, inclusive.
    CFile file("cardcf", 0xA010, 0, 6, 6, 0, 0, 1);
    std::vector<unsigned char> content(CFile::kMaxDataSize, 0x42);
    EXPECT_TRUE(file.setData(content.data(), CFile::kMaxDataSize));
    EXPECT_EQ(CFile::kMaxDataSize, file.getDataSize());
    EXPECT_EQ(0x42, file.getData()[CFile::kMaxDataSize - 1]);

    std::vector<unsigned char> tooLong(CFile::kMaxDataSize + 1, 0x24);
    // Both calls refuse one byte too many without changing anything, so the earlier length and
    // bytes must survive.
    EXPECT_FALSE(file.setData(tooLong.data(), CFile::kMaxDataSize + 1));
    EXPECT_FALSE(file.setDataSize(CFile::kMaxDataSize + 1));
    EXPECT_EQ(CFile::kMaxDataSize, file.getDataSize());
    EXPECT_EQ(0x42, file.getData()[0]);
    EXPECT_TRUE(file.setDataSize(3));
    EXPECT_EQ(3u, file.getDataSize());
}

TEST(FileStructure, CopiedStructureClonesFilesAndReversesDirectories)
{
    CLogicalCardView source;
    source.createNewFile("cardid", 0x0102, 0, 16, 16, 0x05000005, 1, 1);
    CApplication* first = source.addApplication("first", 0, 0x5001);
    source.addApplication("second", 0, 0x5002); // goes in front of "first"
    first->setCreator(9);
    first->createNewFile("inner", 1, 1, 8, 8, 0, 0, 0);

    CLogicalCardView copy;
    // The source is walked as second, first, and each directory goes in front of the one copied
    // before it, which leaves first, second.
    copy.addFileStructure(&source);
    CFile* root = copy.getRootFile("cardid");
    ASSERT_NE(nullptr, root);
    EXPECT_NE(source.getRootFile("cardid"), root);
    EXPECT_EQ(16u, root->getSize());
    EXPECT_FALSE(root->isVirtualFile());
    CApplication* copied = copy.getAllApplication();
    ASSERT_NE(nullptr, copied);
    EXPECT_EQ(CString("first"), copied->getName());
    // The creator 9 is not carried over, and the inner file's parent is the copied directory, not
    // the source's.
    EXPECT_EQ(0u, copied->getCreator());
    ASSERT_NE(nullptr, copied->getFile("inner"));
    EXPECT_EQ(copied, copied->getFile("inner")->getParent());
    EXPECT_EQ(CString("second"), copy.getNextApplication()->getName());
}

TEST(FileStructure, LinkedContainerIsAPrivateCopy)
{
    CKeyContainer container(nullptr);
    container.setName("kc");
    TestPrivateKey privateKey(0x3201);
    container.createKeyPair(2, 2048, nullptr, &privateKey);
    {
        // The inner scope ends the view's life before the final checks, which look at what its
        // destruction did to the original.
        CLogicalCardView view;
        CApplication* mscp = view.addApplication("MSCP", 0, 0x5001);
        CFile* file = mscp->createNewFile("kxc00", 0, 0, 0, 0, 0, 0, 0);
        file->setLinkedContainer(&container);
        CKeyContainer* linked = file->getLinkedContainer();
        ASSERT_NE(nullptr, linked);
        EXPECT_NE(&container, linked);
        EXPECT_EQ(CString("kc"), linked->getName());
        EXPECT_NE(nullptr, linked->getSignatureKey());

        // Unlinking empties the copy: no pairs, no name, flags 0.
        view.removeContainerLink(&container);
        // The link stays and points to the same, now emptied copy, so a linked container may well
        // have no pairs and no name.
        EXPECT_EQ(linked, file->getLinkedContainer());
        EXPECT_EQ(nullptr, linked->getSignatureKey());
        EXPECT_EQ(CString(""), linked->getName());

        file->setLinkedContainer(&container);
    }
    // The view deleted the copy; the original and its keys are intact.
    ASSERT_NE(nullptr, container.getSignatureKey());
    EXPECT_EQ(&privateKey, container.getSignatureKey()->getPrivateKey());
}

TEST(FileStructure, LookupInsideAWalkMovesTheWalk)
{
    CLogicalCardView view;
    view.createNewFile("a", 1, 0, 0, 0, 0, 0, 0);
    view.createNewFile("b", 2, 0, 0, 0, 0, 0, 0);
    view.createNewFile("c", 3, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(CString("a"), view.getAllRootFile()->getName());
    // This lookup leaves the cursor on c, the last file, so the next step returns null instead of
    // b. A walk has to be started again after such a lookup.
    view.getRootFile("c");
    EXPECT_EQ(nullptr, view.getNextFile());
    EXPECT_EQ(3, view.countRootFile());
    view.removeRootFile("B");
    EXPECT_EQ(2, view.countRootFile());
}

} // namespace
