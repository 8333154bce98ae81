#ifndef VELKA_CCARDCACHESTORAGE_H
#define VELKA_CCARDCACHESTORAGE_H

#include <functional>

#include "CardModule/GlobalCacheLayout.h"

class CGlobalCache;

// A card module's storage hooks on the cross-process card cache, with the
// module's cache switches and cache identifier. The module base keeps one
// and forwards its hooks here; it reaches the module through Hooks. While no
// cache is attached nothing is stored and every read goes to the card.
class CCardCacheStorage
{
public:
    struct Hooks
    {
        // Fills the 16 serial-number characters of the module's token information.
        std::function<void(unsigned char* cardId)> getCardId;
        // The layout profile reads the card's 8-byte cache identifier (readCacheID); 0 on success.
        std::function<unsigned int(unsigned char* cacheId)> readCacheID;
        // The layout profile writes 8 bytes as the card's cache identifier (updateCacheID); 0 on success.
        std::function<unsigned int(unsigned char* cacheId)> updateCacheID;
        // The module's random source, mixed first when it has not been (_generateRandom); 0 on success.
        std::function<unsigned int(unsigned char* buffer, unsigned int length)> generateRandom;
    };

    explicit CCardCacheStorage(const Hooks& hooks);
    virtual ~CCardCacheStorage();

    // Takes ownership; the destructor (or the next attach) finalises and
    // deletes the cache.
    void setCache(CGlobalCache* cache);
    CGlobalCache* getCache() const { return m_cache; }
    // What the module base's initialize does first: initialise an attached
    // cache with the module's active switch.
    unsigned int initializeCache();

    void setActivateSmartCardCache(short active) { m_active = active; }
    short isCacheActived() const { return m_active; }
    // Module classes that keep a cache identifier on the card allow checks.
    void setModificationCheckAllowed(short allowed) { m_checkAllowed = allowed; }
    short isModificationCheckAllowed() const { return m_checkAllowed; }
    // Stores the value only when checks are allowed, else 0.
    void setCacheModificationCheck(short check);
    short isCacheModificationCheck() const { return m_check; }
    const unsigned char* getCacheId() const { return m_cacheId; }
    void setCacheId(const unsigned char* cacheId);

    short writeFileinStorage(unsigned int id, unsigned char* data, unsigned int length);
    // length: the buffer's capacity on entry, the object's length after a hit.
    short readFileinStorage(unsigned int id, unsigned char* buffer, unsigned int& length);
    short deleteFileinStorage(unsigned int id);
    short isFileinStorage(unsigned int id);
    short isCacheUptodate(const unsigned char* cardId);
    unsigned int _getCacheID();
    unsigned int _updateCacheID();

private:
    CCardCacheStorage(const CCardCacheStorage&) = delete;
    CCardCacheStorage& operator=(const CCardCacheStorage&) = delete;

    void cardId(unsigned char* out) const;
    void releaseCache();

    Hooks m_hooks;
    CGlobalCache* m_cache;
    short m_active;
    short m_check;
    short m_checkAllowed;
    unsigned char m_cacheId[GlobalCacheLayout::kCacheIdSize];
};

#endif
