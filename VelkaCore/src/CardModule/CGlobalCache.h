#ifndef VELKA_CGLOBALCACHE_H
#define VELKA_CGLOBALCACHE_H

#include <memory>
#include <mutex>

#include "CardModule/CSharedMemory.h"
#include "CardModule/GlobalCacheLayout.h"
#include "Toolbox/CString.h"

class CIPCReadWriteLock;

// Card files shared between the processes of one user through shared memory
// (never on disk): a header segment listing up to 10 cards, each with up to
// 99 cached objects of at most 8192 bytes in segments of their own. A card
// is known by its 16 token serial-number characters, an object by a 32-bit
// identifier. Everything read from shared memory is checked against its
// segment before use; an entry or object that does not fit is not served.
class CGlobalCache
{
public:
    // namePrefix goes in front of every segment and lock name, so that
    // separate caches (tests) never meet; the product uses none.
    explicit CGlobalCache(const char* namePrefix = "");
    virtual ~CGlobalCache();

    // 0 on success (also for activate 0, which leaves the cache inactive),
    // ERROR_ALREADY_ASSIGNED when initialised, ERROR_NOACCESS without header.
    virtual unsigned int initialize(short activate);
    virtual unsigned int finalize();
    // Copies the object into this process's copy area; null when absent.
    virtual _SmardCardObject* getObject(_SmardCardEntry* entry, unsigned int id);
    // length: the buffer's capacity on entry, the object's length after a
    // hit; a miss leaves it alone. An object larger than the capacity is a miss.
    virtual short getObject(const unsigned char* cardId, unsigned int id, unsigned char* buffer,
                            unsigned int& length);
    // offset kReplaceAll replaces the data; a change ending past 8192 bytes
    // removes the object instead.
    virtual short modifyObject(const unsigned char* cardId, unsigned int id, unsigned int offset,
                               const unsigned char* data, unsigned int length);
    virtual short removeObject(const unsigned char* cardId, unsigned int id);
    virtual short isObjectExist(const unsigned char* cardId, unsigned int id);
    virtual short setCacheID(const unsigned char* cardId, const unsigned char* cacheId);
    virtual short getCacheID(const unsigned char* cardId, unsigned char* out);
    virtual short deleteSmardCard(const unsigned char* cardId);

    // The local copy of the stored (or already present) object; null when
    // nothing was stored.
    _SmardCardObject* addObject(const unsigned char* cardId, const unsigned char* cacheId, unsigned int id,
                                const unsigned char* data, unsigned int length);
    _SmardCardEntry* addNewSmartCard(const unsigned char* cardId, const unsigned char* cacheId);
    _SmardCardEntry* getSmartCard(const unsigned char* cardId);
    // Position of the object's record in the entry, -1 when absent.
    int getObjectEntry(_SmardCardEntry* entry, unsigned int id);

    bool isActive() const { return m_active != 0; }
    bool isInitialized() const { return m_initialized != 0; }
    bool isGlobalSpace() const { return m_globalSpace != 0; }
    CString getHeaderName() const;
    CString getLockName() const;
    // The name kept in the object's record, and the segment name built from it.
    static CString getObjectName(const unsigned char* cardId, unsigned int id);
    CString getObjectSegmentName(const unsigned char* cardId, unsigned int id) const;

private:
    CGlobalCache(const CGlobalCache&) = delete;
    CGlobalCache& operator=(const CGlobalCache&) = delete;

    class LockScope;
    class CardScope;

    bool isUsable() const;
    int entryIndex(const _SmardCardEntry* entry) const;
    _SmardCardEntry* findEntry(const unsigned char* cardId);
    _SmardCardEntry* claimEntry(const unsigned char* cardId, const unsigned char* cacheId);
    bool isRecordValid(const _SmardCardEntry* entry, unsigned int position) const;
    int findRecord(const _SmardCardEntry* entry, unsigned int id) const;
    _SmardCardObject* copyObject(_SmardCardEntry* entry, unsigned int id);
    _SmardCardObject* localCopy(const _SmardCardEntry* entry, unsigned int position);
    void clearRecord(_SmardCardEntry* entry, unsigned int position);
    void releaseHeader();

    CString m_prefix;
    CSharedMemory m_header;
    _SmardCardEntry* m_entries;
    CIPCReadWriteLock* m_lock;
    short m_initialized;
    std::unique_ptr<_SmardCardObject[]> m_copies;
    short m_active;
    short m_globalSpace;
    // One thread of the process at a time: the copy area and the switches
    // are the process's own.
    std::recursive_mutex m_guard;
};

#endif
