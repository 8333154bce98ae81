/*
 * Checks the files behind the cache's shared segments, first through CGlobalCache for names, owner
 * and permissions, then through CSharedMemory directly. A segment is created or opened by name
 * first and mapped afterwards; each mapping is closed with the size it was made with. Separate
 * objects opened on one name see the same bytes.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "CacheTestScope.h"
#include "CardModule/CGlobalCache.h"
#include "CardModule/CSharedMemory.h"
#include "Toolbox/WinTypes.h"

namespace
{

TEST(SharedMemoryTest, SegmentsArePrivateToTheUserWhateverTheUmask)
{
    CacheTestScope scope;
    // With the mask cleared, the permissions asked for reach the file unfiltered; a usual mask
    // could hide a mode that is too wide. It is process-wide, so it is restored below.
    mode_t old = umask(0);
    CGlobalCache cache(scope.prefix());
    ASSERT_EQ(cache.initialize(1), static_cast<unsigned>(ERROR_SUCCESS));
    const unsigned char card[16] = {'C', 'A', 'R', 'D'};
    const unsigned char cacheId[8] = {0};
    const unsigned char data[3] = {1, 2, 3};
    ASSERT_NE(cache.addObject(card, cacheId, 0xA001, data, 3), nullptr);
    umask(old);

    std::string suffix = "-u" + std::to_string(geteuid());
    for (const CString& name : {cache.getHeaderName(), cache.getObjectSegmentName(card, 0xA001)})
    {
        std::string path = scope.segmentPath(static_cast<const char*>(name));
        // The cache's names lack the user suffix; it appears only in the path.
        EXPECT_NE(path.find(suffix), std::string::npos) << path;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
        EXPECT_EQ(st.st_uid, geteuid());
    }
    // The card id is written as hex, two digits per byte: "CARD" gives 43415244 and the twelve
    // zero bytes give 24 zeros. The object's id follows in hex.
    EXPECT_EQ(std::string(static_cast<const char*>(cache.getObjectSegmentName(card, 0xA001))),
              std::string(scope.prefix()) + "Velka_43415244000000000000000000000000_A001");
    EXPECT_EQ(std::string(static_cast<const char*>(CGlobalCache::getObjectName(card, 0x12345678))),
              "Velka_43415244000000000000000000000000_12345678");
    EXPECT_EQ(std::string(static_cast<const char*>(CSharedMemory::getSystemName("/x"))), "/x" + suffix);
}

TEST(SharedMemoryTest, CreateOpenAndMapWithinTheSegment)
{
    CacheTestScope scope;
    std::string name = std::string(scope.prefix()) + "seg";
    CSharedMemory first;
    short created = 0;
    ASSERT_EQ(first.create(name.c_str(), 100, created), 1);
    EXPECT_EQ(created, 1);
    struct stat st;
    ASSERT_EQ(stat(scope.segmentPath(name).c_str(), &st), 0);
    // 100 bytes take a whole page, for example 4096 where pages have that size.
    EXPECT_EQ(static_cast<unsigned>(st.st_size), CSharedMemory::roundToPages(100));

    CSharedMemory second;
    ASSERT_EQ(second.create(name.c_str(), 100, created), 1);
    // The out parameter tells a new segment from an existing one; both calls return 1.
    EXPECT_EQ(created, 0);
    auto* a = static_cast<unsigned char*>(first.getHandle(100));
    auto* b = static_cast<unsigned char*>(second.getHandle(100));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Written through one mapping and read through the other, at the last of the 100 bytes.
    a[99] = 0x5A;
    EXPECT_EQ(b[99], 0x5A);
    // More than the segment holds would fault on access: refused.
    EXPECT_EQ(second.getHandle(CSharedMemory::roundToPages(100) + 1), nullptr);
    EXPECT_EQ(first.close(a, 100), 1);
    EXPECT_EQ(second.close(b, 100), 1);

    CSharedMemory third;
    // Unlike create, open does not make a segment that is missing.
    EXPECT_EQ(third.open((name + "-none").c_str()), 0);
    EXPECT_EQ(third.open(name.c_str()), 1);
    // openBlock gives a handle, getBlock maps it, and closeBlock takes both back.
    void* handle = third.openBlock(name.c_str(), 100, created);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(created, 0);
    void* block = third.getBlock(handle, 100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(block)[99], 0x5A);
    third.closeBlock(handle, block, 100);
    // A slash inside the name is refused with a null handle.
    EXPECT_EQ(third.openBlock("bad/name", 100, created), nullptr);
}

} // namespace
