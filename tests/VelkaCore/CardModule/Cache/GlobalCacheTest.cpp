/*
 * Exercises CGlobalCache, which keeps a table of cards in a shared header segment and each
 * object's bytes in a segment of its own. The helpers reduce the cache's calls to plain values:
 * pattern() makes recognisable bytes, add() answers yes or no, and read() returns an empty vector
 * for a miss. Further instances and child processes join the same cache by using the same prefix
 * and calling initialize(1) before anything else. Besides limits and length rules, the tests
 * damage the segments behind the cache's back and let many processes write at once.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "CacheTestScope.h"
#include "CardModule/CGlobalCache.h"
#include "Toolbox/WinTypes.h"

using namespace GlobalCacheLayout;

namespace
{

const unsigned char kCard[16] = {'1', '2', '3', '4', 'A', 'B', 'C', 'D',
                                 '0', '0', '0', '0', '0', '0', '0', '0'};
const unsigned char kCacheId[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// Steps by 7 modulo 256, so pattern(3, 1) is 1, 8, 15. As 7 shares no factor with 256, no value
// repeats within 256 bytes and shifted data is noticed.
std::vector<unsigned char> pattern(unsigned int length, unsigned char seed)
{
    std::vector<unsigned char> bytes(length);
    for (unsigned int i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(seed + i * 7);
    return bytes;
}

// What the cache holds for the object, empty for nothing.
std::vector<unsigned char> read(CGlobalCache& cache, const unsigned char* card, unsigned int id)
{
    // Sized for the largest object, so a miss cannot be caused by a short buffer.
    std::vector<unsigned char> buffer(kMaxObjectSize);
    unsigned int length = static_cast<unsigned int>(buffer.size());
    if (!cache.getObject(card, id, buffer.data(), length))
        return {};
    buffer.resize(length);
    return buffer;
}

// Also true for an object that is already present. Every card added through here starts with
// kCacheId.
bool add(CGlobalCache& cache, const unsigned char* card, unsigned int id,
         const std::vector<unsigned char>& data)
{
    return cache.addObject(card, kCacheId, id, data.data(), static_cast<unsigned int>(data.size())) !=
           nullptr;
}

// The card's record count, -1 for an unknown card.
long records(CGlobalCache& cache, const unsigned char* card)
{
    _SmardCardEntry* entry = cache.getSmartCard(card);
    // The count comes straight from the shared entry and includes removed records, so it is not
    // the number of readable objects.
    return entry != nullptr ? static_cast<long>(entry->recordCount) : -1;
}

class GlobalCacheTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running on an unopened cache.
    void SetUp() override { ASSERT_EQ(cache.initialize(1), static_cast<unsigned>(ERROR_SUCCESS)); }

    // Must be declared before the cache, whose initializer takes the prefix from it; members are
    // built in this order and destroyed in reverse.
    CacheTestScope scope;
    CGlobalCache cache{scope.prefix()};
};

TEST_F(GlobalCacheTest, SecondProcessOpensTheHeaderAndReadsTheObjectsByteForByte)
{
    // One byte, a middle size and the largest size allowed.
    const auto small = pattern(1, 9), mid = pattern(3000, 1), full = pattern(kMaxObjectSize, 5);
    ASSERT_TRUE(add(cache, kCard, 0x0101, small));
    // The id is 0x22F00: its low 16 bits alone would name 0x2F00, so the upper half must be kept
    // as well.
    ASSERT_TRUE(add(cache, kCard, 0x2F00 + 65536 * 2, mid));
    ASSERT_TRUE(add(cache, kCard, 0xFFFFFFFF, full));
    const unsigned char later[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // Replaces the identifier given by add(), so the child can only pass by reading the entry's
    // current state.
    ASSERT_TRUE(cache.setCacheID(kCard, later));

    pid_t child = spawnChild(
        [&]
        {
            CGlobalCache other(scope.prefix());
            if (other.initialize(1) != ERROR_SUCCESS)
                return 1;
            // Each step in the child has its own exit code, so a failed run tells which one went
            // wrong.
            unsigned char id[8] = {0};
            if (!other.getCacheID(kCard, id) || memcmp(id, later, 8) != 0)
                return 2;
            if (read(other, kCard, 0x0101) != small || read(other, kCard, 0x2F00 + 65536 * 2) != mid ||
                read(other, kCard, 0xFFFFFFFF) != full)
                return 3;
            // And the other way round.
            return add(other, kCard, 0x5000, pattern(77, 3)) ? 0 : 4;
        });
    ASSERT_EQ(waitChild(child), 0);
    EXPECT_EQ(read(cache, kCard, 0x5000), pattern(77, 3));
    // Three objects from this process and one from the child: both count in the same entry.
    EXPECT_EQ(records(cache, kCard), 4);
}

TEST_F(GlobalCacheTest, NinetyNineRecordsPerCardAndNoneReusedUntilTheCardIsDeleted)
{
    const auto data = pattern(16, 1);
    for (unsigned int id = 1; id <= kMaxRecordsInUse; ++id)
        ASSERT_TRUE(add(cache, kCard, id, data)) << id;
    // The ids 1 to kMaxRecordsInUse hold all the places, so 100 needs a new one and is refused.
    EXPECT_FALSE(add(cache, kCard, 100, data));
    // Present objects are not added again and take no place.
    EXPECT_TRUE(add(cache, kCard, 42, data));

    for (unsigned int id = 1; id <= 5; ++id)
        EXPECT_EQ(cache.removeObject(kCard, id), 1);
    EXPECT_EQ(cache.isObjectExist(kCard, 3), 0);
    EXPECT_FALSE(add(cache, kCard, 100, data));
    // Object 3 was removed, so it counts as new, and its former record is not given back to it.
    EXPECT_FALSE(add(cache, kCard, 3, data));
    // The five removals did not lower the count; places come back only when the card is deleted.
    EXPECT_EQ(records(cache, kCard), static_cast<long>(kMaxRecordsInUse));

    EXPECT_EQ(cache.deleteSmardCard(kCard), 1);
    EXPECT_EQ(cache.getSmartCard(kCard), nullptr);
    EXPECT_TRUE(read(cache, kCard, 50).empty());
    // The card is unknown again, so this add creates a new entry with an empty table.
    EXPECT_TRUE(add(cache, kCard, 100, data));
    EXPECT_EQ(read(cache, kCard, 100), data);
}

TEST_F(GlobalCacheTest, AnObjectAboveTheLimitIsRefusedNotCut)
{
    EXPECT_TRUE(add(cache, kCard, 1, pattern(kMaxObjectSize, 2)));
    // A single byte over the limit. The refusal takes no record, which is why the count below
    // stays at 1.
    EXPECT_FALSE(add(cache, kCard, 2, pattern(kMaxObjectSize + 1, 2)));
    EXPECT_EQ(cache.isObjectExist(kCard, 2), 0);
    EXPECT_TRUE(read(cache, kCard, 2).empty());
    EXPECT_EQ(records(cache, kCard), 1);
}

TEST_F(GlobalCacheTest, TenCardsAtMost)
{
    unsigned char card[16];
    memcpy(card, kCard, 16);
    for (unsigned char i = 0; i < kMaxCards; ++i)
    {
        // Varies only the last byte, so ten cards end in 'A' to 'J'. The 'Z' used afterwards is a
        // card not yet in the table.
        card[15] = static_cast<unsigned char>('A' + i);
        ASSERT_TRUE(add(cache, card, 1, pattern(4, i)));
    }
    card[15] = 'Z';
    EXPECT_FALSE(add(cache, card, 1, pattern(4, 0)));
    EXPECT_EQ(cache.addNewSmartCard(card, kCacheId), nullptr);
    // Adding a known card gives its entry back instead of a second one.
    card[15] = 'A';
    // Works with a full table, because a known card is found before a free entry is needed. Equal
    // pointers show that no second entry was made.
    EXPECT_EQ(cache.addNewSmartCard(card, kCacheId), cache.getSmartCard(card));
}

TEST_F(GlobalCacheTest, ModifyObjectPlacesTheBytesAndSetsTheLength)
{
    // Each case starts from 100 bytes. A partial write gives the larger of 100 and offset plus
    // length: 20 + 10 leaves 100, 95 + 10 gives 105, and 8182 + 10 gives 8192, which is still
    // accepted. A full replacement takes the new length, even a shorter one.
    struct Case
    {
        unsigned int offset, length, expectedLength;
    } cases[] = {
        {kReplaceAll, 10, 10}, {20, 10, 100}, {95, 10, 105}, {0, 100, 100}, {8182, 10, 8192},
    };
    unsigned int id = 1;
    for (const Case& c : cases)
    {
        const auto original = pattern(100, 1);
        ASSERT_TRUE(add(cache, kCard, id, original));
        const auto bytes = pattern(c.length, 0x80);
        EXPECT_EQ(cache.modifyObject(kCard, id, c.offset, bytes.data(), c.length), 1) << c.offset;
        // kReplaceAll is a marker, not a position; the new bytes then start at 0.
        const unsigned int at = c.offset == kReplaceAll ? 0 : c.offset;
        auto got = read(cache, kCard, id);
        ASSERT_EQ(got.size(), c.expectedLength) << c.offset;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got.begin() + at)) << c.offset;
        // The old bytes around the change stay; a far offset leaves a gap of whatever the segment held.
        if (c.offset != kReplaceAll)
        {
            // Compares only what the old object had before the change: 95 bytes for offset 95, but
            // 100 for offset 8182, so the gap from 100 to 8181 is left unchecked.
            EXPECT_TRUE(std::equal(original.begin(), original.begin() + std::min(100u, at), got.begin()));
            for (unsigned int i = at + c.length; i < 100; ++i)
                EXPECT_EQ(got[i], original[i]) << c.offset;
        }
        // A fresh id per case, since adding a present object would not reset it to 100 bytes.
        ++id;
    }
}

TEST_F(GlobalCacheTest, AModificationPastTheLimitDropsTheObjectRatherThanServeItStale)
{
    const auto bytes = pattern(10, 3);
    ASSERT_TRUE(add(cache, kCard, 1, pattern(100, 1)));
    // The write would end at 8190 + 10 = 8200. Refusing it and keeping the old bytes would serve
    // data the card no longer has, so the object is removed instead.
    EXPECT_EQ(cache.modifyObject(kCard, 1, 8190, bytes.data(), 10), 0);
    EXPECT_TRUE(read(cache, kCard, 1).empty());
    EXPECT_EQ(cache.isObjectExist(kCard, 1), 0);

    ASSERT_TRUE(add(cache, kCard, 2, pattern(100, 1)));
    const auto big = pattern(kMaxObjectSize + 1, 3);
    // A replacement that is too long is treated the same way, though no offset is involved.
    EXPECT_EQ(cache.modifyObject(kCard, 2, kReplaceAll, big.data(), kMaxObjectSize + 1), 0);
    EXPECT_TRUE(read(cache, kCard, 2).empty());
    // An offset near 2^32 must not wrap round into the data area.
    ASSERT_TRUE(add(cache, kCard, 3, pattern(100, 1)));
    EXPECT_EQ(cache.modifyObject(kCard, 3, 0xFFFFFFF0u, bytes.data(), 10), 0);
    EXPECT_TRUE(read(cache, kCard, 3).empty());
}

TEST_F(GlobalCacheTest, GetObjectNeverWritesPastTheCallersBuffer)
{
    const auto data = pattern(100, 4);
    ASSERT_TRUE(add(cache, kCard, 1, data));
    // One byte too small and filled with 0xEE, so even a partial copy would be seen.
    std::vector<unsigned char> small(99, 0xEE);
    unsigned int length = 99;
    EXPECT_EQ(cache.getObject(kCard, 1, small.data(), length), 0);
    // On refusal the length keeps the caller's value; it does not report the size needed.
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(small, std::vector<unsigned char>(99, 0xEE));

    std::vector<unsigned char> exact(100);
    length = 100;
    EXPECT_EQ(cache.getObject(kCard, 1, exact.data(), length), 1);
    EXPECT_EQ(exact, data);
}

TEST_F(GlobalCacheTest, RemovedObjectsAndUnknownCardsGiveNothing)
{
    ASSERT_TRUE(add(cache, kCard, 7, pattern(5, 1)));
    // Points into the mapped table, so the same pointer shows the cleared record after the removal
    // below.
    _SmardCardEntry* entry = cache.getSmartCard(kCard);
    ASSERT_NE(entry, nullptr);
    // Index 0 is a hit here: the card's first object sits in the first record.
    EXPECT_EQ(cache.getObjectEntry(entry, 7), 0);
    _SmardCardObject* copy = cache.getObject(entry, 7);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->length, 5u);

    EXPECT_EQ(cache.removeObject(kCard, 7), 1);
    EXPECT_EQ(cache.removeObject(kCard, 7), 0);
    EXPECT_EQ(cache.getObject(entry, 7), nullptr);
    // Removal blanks the record in place, both its id and the start of its name, while the record
    // itself stays in the table.
    EXPECT_EQ(entry->records[0].id, 0u);
    EXPECT_EQ(entry->records[0].name[0], '\0');

    const unsigned char zero[16] = {0};
    unsigned char other[16];
    memcpy(other, kCard, 16);
    other[0] = 'X';
    // The all-zero id and the unknown id must behave alike: no object, no deletion, no identifier.
    for (const unsigned char* card : {zero, static_cast<const unsigned char*>(other)})
    {
        EXPECT_TRUE(read(cache, card, 7).empty());
        EXPECT_EQ(cache.isObjectExist(card, 7), 0);
        EXPECT_EQ(cache.deleteSmardCard(card), 0);
        unsigned char id[8];
        EXPECT_EQ(cache.getCacheID(card, id), 0);
    }
    // A card id of zeros names a free entry and is never taken for a card.
    EXPECT_FALSE(add(cache, zero, 1, pattern(5, 1)));
    // A foreign pointer is not taken for an entry.
    _SmardCardEntry foreign;
    memset(&foreign, 0, sizeof(foreign));
    EXPECT_EQ(cache.getObject(&foreign, 7), nullptr);
}

// Uses TEST without the fixture, because SetUp would already have initialised the cache.
TEST(GlobalCacheStateTest, InactiveOrRepeatedInitialisation)
{
    CacheTestScope scope;
    CGlobalCache cache(scope.prefix());
    // Inactive initialisation reports success although nothing is opened, so callers must ask
    // isInitialized().
    EXPECT_EQ(cache.initialize(0), static_cast<unsigned>(ERROR_SUCCESS));
    EXPECT_FALSE(cache.isInitialized());
    EXPECT_FALSE(add(cache, kCard, 1, pattern(5, 1)));
    EXPECT_EQ(cache.initialize(1), static_cast<unsigned>(ERROR_SUCCESS));
    // The repeated call only reports an error; the cache stays open and the add that follows
    // works.
    EXPECT_EQ(cache.initialize(1), static_cast<unsigned>(ERROR_ALREADY_ASSIGNED));
    EXPECT_TRUE(add(cache, kCard, 1, pattern(5, 1)));
    cache.finalize();
    EXPECT_FALSE(cache.isInitialized());
    EXPECT_TRUE(read(cache, kCard, 1).empty());
    // The segments outlive their users.
    EXPECT_EQ(cache.initialize(1), static_cast<unsigned>(ERROR_SUCCESS));
    EXPECT_EQ(read(cache, kCard, 1), pattern(5, 1));
}

// Damaged shared memory: what a process finds there is checked before use.
struct Damage
{
    // Also serves as the source of the generated test's name.
    const char* name;
    // Receives the mapped table entry and the path of the object's segment, so one signature
    // covers damage to either. The lambdas capture nothing, which lets them convert to a function
    // pointer.
    void (*apply)(_SmardCardEntry* entry, const std::string& objectPath);
};

// Changes a segment through a separate mapping, without the cache's own calls. MAP_SHARED is
// needed for the change to reach the cache's view of the segment.
void withSegment(const std::string& path, void (*change)(_SmardCardObject*))
{
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* map = mmap(nullptr, sizeof(_SmardCardObject), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    change(static_cast<_SmardCardObject*>(map));
    munmap(map, sizeof(_SmardCardObject));
    close(fd);
}

// Damages the table's count, the object's header fields, the segment's size and the record's name
// in turn. A count of 100 is just above what a card may use, where 0xFFFFFFFF is far beyond.
// Filling the name with 'A' leaves no terminating zero, while copying 13 bytes places the 12
// characters of "Velka_GLOBAL" with their zero, a well-formed name that belongs to another
// segment.
const Damage kDamages[] = {
    {"record count beyond the table",
     [](_SmardCardEntry* e, const std::string&) { e->recordCount = 0xFFFFFFFF; }},
    {"record count of a full table", [](_SmardCardEntry* e, const std::string&) { e->recordCount = 100; }},
    {"object length beyond its segment", [](_SmardCardEntry*, const std::string& p)
     { withSegment(p, [](_SmardCardObject* o) { o->length = 9000; }); }},
    {"object length of all bits", [](_SmardCardEntry*, const std::string& p)
     { withSegment(p, [](_SmardCardObject* o) { o->length = 0xFFFFFFFF; }); }},
    {"segment of another object", [](_SmardCardEntry*, const std::string& p)
     { withSegment(p, [](_SmardCardObject* o) { o->id = 0x1234; }); }},
    {"segment cut short",
     [](_SmardCardEntry*, const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 16), 0); }},
    {"record name without its end",
     [](_SmardCardEntry* e, const std::string&) { memset(e->records[0].name, 'A', kSegmentNameSize); }},
    {"record name of another segment",
     [](_SmardCardEntry* e, const std::string&) { memcpy(e->records[0].name, "Velka_GLOBAL", 13); }},
};

// Takes the initialised cache from the fixture and GetParam() from the parameter interface.
class DamagedCacheTest : public GlobalCacheTest, public ::testing::WithParamInterface<Damage>
{
};

TEST_P(DamagedCacheTest, IsRefusedWithoutACrashAndDeletingTheCardRecovers)
{
    const auto data = pattern(200, 6);
    // The first object of the card, so its record is records[0], the one that the table damages
    // change.
    ASSERT_TRUE(add(cache, kCard, 0x10, data));
    // Both arguments are evaluated before the damage is applied, while entry and name can still be
    // looked up.
    GetParam().apply(cache.getSmartCard(kCard),
                     scope.segmentPath(static_cast<const char*>(cache.getObjectSegmentName(kCard, 0x10))));

    // Each way to reach the object is tried, since each must notice the damage for itself.
    EXPECT_TRUE(read(cache, kCard, 0x10).empty());
    EXPECT_EQ(cache.isObjectExist(kCard, 0x10), 0);
    EXPECT_EQ(cache.getObject(cache.getSmartCard(kCard), 0x10), nullptr);
    EXPECT_EQ(cache.modifyObject(kCard, 0x10, 0, data.data(), 10), 0);

    // Deleting the card must succeed although its entry is still damaged. A new id follows, with a
    // segment name of its own.
    EXPECT_EQ(cache.deleteSmardCard(kCard), 1);
    ASSERT_TRUE(add(cache, kCard, 0x11, data));
    EXPECT_EQ(read(cache, kCard, 0x11), data);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedCacheTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info)
                         {
                             std::string name;
                             // Parameter names in GoogleTest may not contain spaces, so "segment
                             // cut short" becomes "segmentcutshort". The cast keeps isalnum
                             // defined for negative char values.
                             for (const char* p = info.param.name; *p; ++p)
                                 if (isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

TEST(GlobalCacheHeaderTest, AHeaderCutShortOrNotPrivateIsRefused)
{
    struct Case
    {
        // The first case spoils the size, the second the permissions and the third the file type;
        // the fifo gets mode 0600 so that its type is the only thing wrong.
        const char* name;
        void (*apply)(const std::string& path);
    } cases[] = {
        {"cut short", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 5000), 0); }},
        {"readable by others", [](const std::string& p) { ASSERT_EQ(chmod(p.c_str(), 0644), 0); }},
        {"a fifo",
         [](const std::string& p)
         {
             ASSERT_EQ(unlink(p.c_str()), 0);
             ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
         }},
    };
    for (const Case& c : cases)
    {
        CacheTestScope scope;
        std::string path;
        {
            // The inner block closes the first instance, so the damage is done while this process
            // has no cache open and the second instance has to open the header anew.
            CGlobalCache first(scope.prefix());
            ASSERT_EQ(first.initialize(1), static_cast<unsigned>(ERROR_SUCCESS));
            ASSERT_TRUE(add(first, kCard, 1, pattern(5, 1)));
            path = scope.segmentPath(static_cast<const char*>(first.getHeaderName()));
        }
        c.apply(path);
        CGlobalCache second(scope.prefix());
        // Initialisation fails instead of replacing the damaged header with a new one.
        EXPECT_EQ(second.initialize(1), static_cast<unsigned>(ERROR_NOACCESS)) << c.name;
        EXPECT_FALSE(second.isInitialized()) << c.name;
        EXPECT_TRUE(read(second, kCard, 1).empty()) << c.name;
    }
}

// Sixteen processes change one card's entries at once: each its own five
// objects, replaced whole with a new version every round, and its own
// stretch of one shared object; every read must see a whole version.
TEST_F(GlobalCacheTest, SixteenProcessesAtOnceLoseNothing)
{
    constexpr unsigned kProcesses = 16, kObjects = 5, kRounds = 100, kStretch = 64;
    constexpr unsigned kShared = 0x9999, kSharedBase = kProcesses * kStretch;
    // Created before the children start, with 16 * 64 = 1024 zero bytes, so every stretch already
    // lies inside the object.
    ASSERT_TRUE(add(cache, kCard, kShared, std::vector<unsigned char>(kSharedBase, 0)));
    // Process 2 and object 1 give 0x11002. The low half stays between 0x1000 and 0x100F, so no id
    // collides with another or with 0x9999.
    auto objectId = [](unsigned p, unsigned k) { return 0x1000u + p + 65536u * k; };
    // Version v of an object: its first byte v, then bytes that depend on v.
    auto version = [](unsigned id, unsigned v)
    {
        // Each version is one byte longer than the one before, up to 100 + 6 * 300 + 100 = 2000
        // bytes, so a length from one version with bytes from another is detected.
        std::vector<unsigned char> bytes(100 + (id % 7) * 300 + v);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(v + i * (id % 13 + 1));
        // A reader rebuilds the expected object from this byte. That works while versions fit in
        // one byte, so kRounds must stay below 256.
        bytes[0] = static_cast<unsigned char>(v);
        return bytes;
    };

    std::vector<pid_t> children;
    for (unsigned p = 0; p < kProcesses; ++p)
    {
        children.push_back(spawnChild(
            [&, p]
            {
                // Each child opens the cache itself instead of using the parent's instance.
                CGlobalCache mine(scope.prefix());
                if (mine.initialize(1) != ERROR_SUCCESS)
                    return 10;
                for (unsigned k = 0; k < kObjects; ++k)
                    if (!add(mine, kCard, objectId(p, k), version(objectId(p, k), 0)))
                        return 11;
                for (unsigned r = 1; r <= kRounds; ++r)
                {
                    for (unsigned k = 0; k < kObjects; ++k)
                    {
                        auto bytes = version(objectId(p, k), r);
                        if (!mine.modifyObject(kCard, objectId(p, k), kReplaceAll, bytes.data(),
                                               static_cast<unsigned>(bytes.size())))
                            return 12;
                    }
                    // The value is p + 1, so no stretch is filled with the zero it started with.
                    // Process 2 writes the value 3 to bytes 128 to 191.
                    std::vector<unsigned char> stretch(kStretch, static_cast<unsigned char>(p + 1));
                    if (!mine.modifyObject(kCard, kShared, p * kStretch, stretch.data(), kStretch))
                        return 13;
                    // Raising the length races unless writers exclude each other.
                    unsigned char tail = static_cast<unsigned char>(p);
                    // Each process has four bytes behind the stretches, so writers compete for the
                    // length but never for the same byte.
                    if (!mine.modifyObject(kCard, kShared, kSharedBase + p * 4 + r % 4, &tail, 1))
                        return 14;
                    // Another process's object, whatever version it has reached.
                    unsigned other = (p + r) % kProcesses;
                    auto seen = read(mine, kCard, objectId(other, r % kObjects));
                    // Empty is allowed, because the other process may not have added the object
                    // yet. Otherwise the first byte tells the version and the rest must match it
                    // completely.
                    if (!seen.empty() && seen != version(objectId(other, r % kObjects), seen[0]))
                        return 15;
                }
                return 0;
            }));
    }
    // All children must have finished before the final state is read.
    for (pid_t child : children)
        EXPECT_EQ(waitChild(child), 0);

    for (unsigned p = 0; p < kProcesses; ++p)
        for (unsigned k = 0; k < kObjects; ++k)
            EXPECT_EQ(read(cache, kCard, objectId(p, k)), version(objectId(p, k), kRounds)) << p << " " << k;
    auto shared = read(cache, kCard, kShared);
    // The furthest write is by process 15 at 1024 + 60 + 3 = 1087, so the length is 1088. A lost
    // length update would leave it shorter.
    ASSERT_EQ(shared.size(), kSharedBase + (kProcesses - 1) * 4 + 3 + 1);
    for (unsigned p = 0; p < kProcesses; ++p)
        for (unsigned i = 0; i < kStretch; ++i)
            ASSERT_EQ(shared[p * kStretch + i], p + 1) << p;
    // 16 * 5 + 1 = 81 records: no concurrent add was lost or entered twice.
    EXPECT_EQ(records(cache, kCard), static_cast<long>(kProcesses * kObjects + 1));
}

} // namespace
