/*
 * Drives CCardCacheStorage with a card held in plain memory and a CGlobalCache whose segments
 * carry the scope's prefix. The storage reaches the card through hooks, so a test changes the
 * card's bytes or failure flags between two calls and checks what is still served. Modules built
 * on one FakeCard meet in two places: the identifier bytes on that card, and the shared cache
 * entry found by its serial. Comparing these two decides whether cached files may be used while
 * the modification check is on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CacheTestScope.h"
#include "CardModule/CCardCacheStorage.h"
#include "CardModule/CGlobalCache.h"
#include "Toolbox/WinTypes.h"

namespace
{

// The card's side of the cache identifier, as the layout profile sees it.
struct FakeCard
{
    unsigned char serial[16] = {'0', '0', 'F', 'E', 'E', 'D', '0', '1',
                                '0', '0', '0', '0', '0', '0', '0', '0'};
    // Compared byte for byte with the identifier in the cache entry; changing one byte is enough
    // to make the entry stale.
    unsigned char cacheId[8] = {0xC0, 1, 2, 3, 4, 5, 6, 7};
    bool readFails = false;
    bool writeFails = false;
    // Counts accepted updates only, as a refused one returns before the increment.
    unsigned writes = 0;
    // Runs on from call to call: a first request for eight bytes yields 0x40 to 0x47, the next
    // starts at 0x48, so successive requests differ but stay repeatable.
    unsigned char nextRandom = 0x40;
};

// The hooks hold a reference to the card, so it must outlive the storage, and a flag set later
// also affects modules that already exist.
CCardCacheStorage::Hooks hooksFor(FakeCard& card)
{
    CCardCacheStorage::Hooks hooks;
    hooks.getCardId = [&card](unsigned char* out) { memcpy(out, card.serial, 16); };
    hooks.readCacheID = [&card](unsigned char* out) -> unsigned
    {
        if (card.readFails)
            return ERROR_GEN_FAILURE;
        memcpy(out, card.cacheId, 8);
        return ERROR_SUCCESS;
    };
    hooks.updateCacheID = [&card](unsigned char* in) -> unsigned
    {
        if (card.writeFails)
            return ERROR_GEN_FAILURE;
        memcpy(card.cacheId, in, 8);
        ++card.writes;
        return ERROR_SUCCESS;
    };
    hooks.generateRandom = [&card](unsigned char* out, unsigned length) -> unsigned
    {
        for (unsigned i = 0; i < length; ++i)
            out[i] = card.nextRandom++;
        return ERROR_SUCCESS;
    };
    return hooks;
}

class CardCacheStorageTest : public ::testing::Test
{
protected:
    // A module of a class that keeps a cache identifier on the card, with
    // the cache on and the modification check on.
    std::unique_ptr<CCardCacheStorage> module(FakeCard& card, bool attach = true)
    {
        auto storage = std::make_unique<CCardCacheStorage>(hooksFor(card));
        // Must come before the check is switched on: without this permission
        // setCacheModificationCheck(1) leaves the check at 0, as SwitchesOfTheModule shows.
        storage->setModificationCheckAllowed(1);
        storage->setActivateSmartCardCache(1);
        storage->setCacheModificationCheck(1);
        if (attach)
            storage->setCache(new CGlobalCache(scope.prefix()));
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. Both calls succeed even with no cache attached or with an unreadable
        // identifier.
        EXPECT_EQ(storage->initializeCache(), static_cast<unsigned>(ERROR_SUCCESS));
        EXPECT_EQ(storage->_getCacheID(), static_cast<unsigned>(ERROR_SUCCESS));
        return storage;
    }

    // The length goes in as the buffer's capacity and comes back as the file's size. An empty
    // vector means that nothing was served.
    std::vector<unsigned char> read(CCardCacheStorage& storage, unsigned id)
    {
        std::vector<unsigned char> buffer(8192);
        unsigned length = static_cast<unsigned>(buffer.size());
        if (!storage.readFileinStorage(id, buffer.data(), length))
            return {};
        buffer.resize(length);
        return buffer;
    }

    // A fixture member is destroyed after the locals of the test body, so the scope outlives the
    // modules built there.
    CacheTestScope scope;
    // Parentheses select the count and value constructor: 300 bytes of 0x3C.
    std::vector<unsigned char> file = std::vector<unsigned char>(300, 0x3C);
};

TEST_F(CardCacheStorageTest, WithoutACacheNothingIsStored)
{
    FakeCard card;
    for (short active : {0, 1})
    {
        auto storage = module(card, false);
        // Overrides the activation made in module(), so the missing cache is tried with the switch
        // in both positions.
        storage->setActivateSmartCardCache(active);
        EXPECT_EQ(storage->writeFileinStorage(0x2F00, file.data(), 300), 0);
        EXPECT_TRUE(read(*storage, 0x2F00).empty());
        EXPECT_EQ(storage->deleteFileinStorage(0x2F00), 0);
        EXPECT_EQ(storage->isFileinStorage(0x2F00), 0);
        // An inactive module answers 1; an active one with no cache to compare against answers 0.
        EXPECT_EQ(storage->isCacheUptodate(card.serial), active ? 0 : 1);
        EXPECT_EQ(storage->_updateCacheID(), static_cast<unsigned>(ERROR_SUCCESS));
        EXPECT_EQ(card.writes, 0u);
    }
}

TEST_F(CardCacheStorageTest, AnotherModuleOfTheSameCardIsServedWhileTheCardIsUnchanged)
{
    FakeCard card;
    auto first = module(card);
    ASSERT_EQ(first->writeFileinStorage(0x2F00, file.data(), 300), 1);
    EXPECT_EQ(first->isFileinStorage(0x2F00), 1);

    // The second module runs in another process, so the file can only reach it through the shared
    // segments. The child's exit code carries the comparison back, 0 for equal.
    pid_t child = spawnChild(
        [&]
        {
            auto second = module(card);
            return read(*second, 0x2F00) == file ? 0 : 1;
        });
    EXPECT_EQ(waitChild(child), 0);

    EXPECT_EQ(first->deleteFileinStorage(0x2F00), 1);
    EXPECT_TRUE(read(*first, 0x2F00).empty());
    EXPECT_EQ(first->isFileinStorage(0x2F00), 0);
}

TEST_F(CardCacheStorageTest, ANewCacheIdentifierOnTheCardDeletesTheCardsEntryOnTheNextRead)
{
    FakeCard card;
    auto first = module(card);
    ASSERT_EQ(first->writeFileinStorage(0x2F00, file.data(), 300), 1);
    ASSERT_EQ(first->writeFileinStorage(0x5031, file.data(), 10), 1);

    // Another process wrote to the card and gave it a new identifier.
    card.cacheId[0] ^= 0xFF;
    // This module reads the changed identifier, first byte 0x3F instead of 0xC0, while the entry
    // still holds the one recorded by the first module.
    auto second = module(card);
    CGlobalCache* cache = second->getCache();
    ASSERT_NE(cache->getSmartCard(card.serial), nullptr);
    EXPECT_EQ(second->isCacheUptodate(card.serial), 0);
    // The read notices the mismatch and drops the whole card, so 0x2F00 disappears too although
    // only 0x5031 was asked for.
    EXPECT_TRUE(read(*second, 0x5031).empty());
    EXPECT_EQ(cache->getSmartCard(card.serial), nullptr);
    EXPECT_EQ(cache->isObjectExist(card.serial, 0x2F00), 0);
    // The first module's copies went with it.
    EXPECT_TRUE(read(*first, 0x2F00).empty());

    // Without the check the module trusts what is cached.
    FakeCard unchecked = card;
    // The copied card has the same serial and thus the same cache entry, but its own identifier
    // bytes to change.
    auto trusting = module(unchecked);
    trusting->setCacheModificationCheck(0);
    ASSERT_EQ(trusting->writeFileinStorage(0x2F00, file.data(), 300), 1);
    // The byte goes from 1 to 0xFE. With the check on, such a change made the read above come back
    // empty.
    unchecked.cacheId[1] ^= 0xFF;
    EXPECT_EQ(read(*trusting, 0x2F00), file);
}

TEST_F(CardCacheStorageTest, UpdateCacheIdWritesAFreshIdentifierToTheCardAndTheEntry)
{
    FakeCard card;
    auto storage = module(card);
    ASSERT_EQ(storage->writeFileinStorage(0x2F00, file.data(), 300), 1);
    // A copy, since the update hook overwrites the card's bytes in place.
    const std::vector<unsigned char> before(card.cacheId, card.cacheId + 8);

    EXPECT_EQ(storage->_updateCacheID(), static_cast<unsigned>(ERROR_SUCCESS));
    EXPECT_EQ(card.writes, 1u);
    EXPECT_NE(std::vector<unsigned char>(card.cacheId, card.cacheId + 8), before);
    unsigned char entry[8];
    // The identifier lives in three places, the card, the entry and the module, and all three must
    // agree after an update or the next checked read would discard the entry.
    ASSERT_EQ(storage->getCache()->getCacheID(card.serial, entry), 1);
    EXPECT_EQ(memcmp(entry, card.cacheId, 8), 0);
    EXPECT_EQ(memcmp(storage->getCacheId(), card.cacheId, 8), 0);
    // This module and a new one both stay served.
    EXPECT_EQ(read(*storage, 0x2F00), file);
    EXPECT_EQ(read(*module(card), 0x2F00), file);

    // A write the card refused changes nothing recorded.
    card.writeFails = true;
    // The card's error is not passed on. The entry keeps the identifier that the card still has,
    // so the cached file remains valid.
    EXPECT_EQ(storage->_updateCacheID(), static_cast<unsigned>(ERROR_SUCCESS));
    ASSERT_EQ(storage->getCache()->getCacheID(card.serial, entry), 1);
    EXPECT_EQ(memcmp(entry, card.cacheId, 8), 0);
    EXPECT_EQ(read(*storage, 0x2F00), file);
}

TEST_F(CardCacheStorageTest, SwitchesOfTheModule)
{
    FakeCard card;
    // A card whose identifier cannot be read switches the cache off.
    card.readFails = true;
    // module() asks for an active cache, and the failed identifier read turns it off again without
    // returning an error.
    auto unreadable = module(card);
    EXPECT_EQ(unreadable->isCacheActived(), 0);
    EXPECT_EQ(unreadable->writeFileinStorage(0x2F00, file.data(), 300), 0);
    EXPECT_EQ(unreadable->isCacheUptodate(card.serial), 1);

    // A class that keeps no identifier on the card gets no check.
    card.readFails = false;
    // Built without module() to leave out setModificationCheckAllowed, so the request on the next
    // line has no effect.
    CCardCacheStorage plain(hooksFor(card));
    plain.setCacheModificationCheck(1);
    EXPECT_EQ(plain.isCacheModificationCheck(), 0);
    plain.setActivateSmartCardCache(1);
    plain.setCache(new CGlobalCache(scope.prefix()));
    ASSERT_EQ(plain.initializeCache(), static_cast<unsigned>(ERROR_SUCCESS));
    EXPECT_EQ(plain._getCacheID(), static_cast<unsigned>(ERROR_SUCCESS));
    ASSERT_EQ(plain.writeFileinStorage(0x2F00, file.data(), 300), 1);
    EXPECT_EQ(read(plain, 0x2F00), file);
    // With no identifier to keep on the card, the update succeeds without calling the write hook.
    EXPECT_EQ(plain._updateCacheID(), static_cast<unsigned>(ERROR_SUCCESS));
    EXPECT_EQ(card.writes, 0u);

    // An inactive module with a cache reads the card.
    plain.setActivateSmartCardCache(0);
    EXPECT_TRUE(read(plain, 0x2F00).empty());
    // An id not yet stored, so the 0 comes from the switch and not from an object already present.
    EXPECT_EQ(plain.writeFileinStorage(0x2F01, file.data(), 300), 0);
}

} // namespace
