/*
 * Keeps card objects in shared memory for several processes to reuse. Operations take the process
 * mutex first and the cross-process lock second, mostly through CardScope, and the private helpers
 * rely on both being held. A lookup goes from the card's entry to a record and on to the object's
 * own segment, whose content copyObject brings into the process's copy area. Until initialize has
 * succeeded, and again after finalize, lookups find nothing and changes are refused.
 */
#include "CardModule/CGlobalCache.h"

#include <string.h>

#include "CardModule/CIPCReadWriteLock.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CSettingKey.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/WinTypes.h"

using namespace GlobalCacheLayout;

namespace
{

// A null or all-zero identifier is turned away here, because searching for zeros would match a
// free entry as if it were a card.
bool isCardId(const unsigned char* cardId)
{
    if (cardId == nullptr)
        return false;
    // Sixteen zero bytes mark a free entry, never a card.
    for (unsigned int i = 0; i < kCardIdSize; ++i)
        if (cardId[i] != 0)
            return true;
    return false;
}

// The count comes from shared memory and bounds the loops over records, so it is tested before it
// is used as a limit.
bool isEntrySane(const _SmardCardEntry* entry)
{
    return entry->recordCount <= kMaxRecordsInUse;
}

// One object segment, mapped for one operation. A segment that did not
// exist yet is created by opening it; unless the caller may create it, it
// is not mapped, as it holds nothing.
class CObjectSegment
{
public:
    CObjectSegment(const CString& name, bool mayCreate) : m_handle(nullptr), m_object(nullptr), m_created(0)
    {
        m_handle = m_memory.openBlock(name, kObjectSegmentSize, m_created);
        if (m_handle != nullptr && (mayCreate || !m_created))
            m_object = static_cast<_SmardCardObject*>(m_memory.getBlock(m_handle, kObjectSegmentSize));
    }
    // The mapping ends with the object, so a pointer from get() must not be kept beyond it.
    ~CObjectSegment() { m_memory.closeBlock(m_handle, m_object, kObjectSegmentSize); }
    CObjectSegment(const CObjectSegment&) = delete;
    CObjectSegment& operator=(const CObjectSegment&) = delete;

    bool isOpen() const { return m_handle != nullptr; }
    bool isNew() const { return m_created != 0; }
    // Null when not open, new and not to be created, or not mapped.
    _SmardCardObject* get() const { return m_object; }

private:
    CSharedMemory m_memory;
    void* m_handle;
    _SmardCardObject* m_object;
    short m_created;
};

} // namespace

// Holds the cache lock for one operation; a wait that failed holds nothing.
class CGlobalCache::LockScope
{
public:
    // A null lock means no wait at all and nothing held; CardScope passes one when its arguments
    // or the cache's state rule the operation out.
    LockScope(CIPCReadWriteLock* lock, bool write)
        : m_lock(lock), m_held(lock != nullptr && (write ? lock->WaitToWrite() : lock->WaitToRead()) == 1)
    {
    }
    ~LockScope()
    {
        if (m_held)
            m_lock->Done();
    }
    bool held() const { return m_held; }

private:
    CIPCReadWriteLock* m_lock;
    bool m_held;
};

// One operation on a card's entry: this process's guard, then, when the
// cache is usable and the arguments are well formed, the cache lock and the
// card's entry. Arguments are checked before any wait on the lock.
class CGlobalCache::CardScope
{
public:
    // The order of the members matters. The mutex comes first because isUsable and m_lock may
    // change in initialize or finalize on another thread, and the entry is searched only once the
    // lock is held. Destruction runs backwards, so the shared lock is released before the mutex.
    CardScope(CGlobalCache& cache, const unsigned char* cardId, bool argumentsValid, bool write)
        : m_guard(cache.m_guard),
          m_lock(argumentsValid && cache.isUsable() && isCardId(cardId) ? cache.m_lock : nullptr, write),
          m_entry(m_lock.held() ? cache.findEntry(cardId) : nullptr)
    {
    }
    bool held() const { return m_lock.held(); }
    // Null when the lock is not held or the card has no entry.
    _SmardCardEntry* entry() const { return m_entry; }

private:
    std::lock_guard<std::recursive_mutex> m_guard;
    LockScope m_lock;
    _SmardCardEntry* m_entry;
};

CGlobalCache::CGlobalCache(const char* namePrefix)
    : m_prefix(namePrefix != nullptr ? namePrefix : ""), m_entries(nullptr), m_lock(nullptr),
      m_initialized(0), m_active(0), m_globalSpace(0)
{
}

CGlobalCache::~CGlobalCache()
{
    releaseHeader();
    delete m_lock;
}

CString CGlobalCache::getHeaderName() const
{
    return m_prefix + (m_globalSpace ? "Global\\Velka GLOBAL MEMORY" : "Velka GLOBAL MEMORY");
}

CString CGlobalCache::getLockName() const
{
    return m_prefix + (m_globalSpace ? "Global\\GLOBAL_CACHE_LOCK" : "GLOBAL_CACHE_LOCK");
}

// Gives Velka_, two hex digits per identifier byte, then the object's number with at least four
// digits: 0x12 ends in _0012 and 0x12345 in _12345. Processes find each other's segments by this
// name, and isRecordValid rebuilds it, so a change of format makes existing records invalid.
CString CGlobalCache::getObjectName(const unsigned char* cardId, unsigned int id)
{
    CString name("Velka_");
    for (unsigned int i = 0; i < kCardIdSize; ++i)
    {
        CString digits;
        digits.Format("%.2X", cardId[i]);
        name += digits;
    }
    CString suffix;
    suffix.Format("_%.4X", id);
    name += suffix;
    return name;
}

CString CGlobalCache::getObjectSegmentName(const unsigned char* cardId, unsigned int id) const
{
    return m_prefix + getObjectName(cardId, id);
}

bool CGlobalCache::isUsable() const
{
    return m_active != 0 && m_initialized != 0 && m_entries != nullptr && m_lock != nullptr;
}

// Clearing the pointer lets the destructor call this after finalize without closing the header
// twice.
void CGlobalCache::releaseHeader()
{
    if (m_entries != nullptr)
    {
        m_header.close(m_entries, kHeaderSize);
        m_entries = nullptr;
    }
}

unsigned int CGlobalCache::initialize(short activate)
{
    std::lock_guard<std::recursive_mutex> guard(m_guard);
    if (m_initialized)
        return ERROR_ALREADY_ASSIGNED;
    if (activate == 0)
        return ERROR_SUCCESS;
    // Must be read before the lock and header are opened, as both names depend on it.
    m_globalSpace = VelkaSettings.getBool(VelkaKeys::CacheDataGlobalSpace) ? 1 : 0;

    CIPCReadWriteLock* lock = new CIPCReadWriteLock(getLockName(), kLockTimeoutMs);
    // Without a working lock the cache is not brought up: m_initialized stays 0 and later calls
    // find nothing, though the caller sees success.
    if (!lock->isValid())
    {
        delete lock;
        return ERROR_SUCCESS;
    }
    m_active = activate;
    {
        // Creating and formatting under the lock: nobody sees a header that
        // is not sized or formatted yet.
        LockScope scope(lock, true);
        short created = 0;
        if (scope.held() && m_header.create(getHeaderName(), kHeaderSize, created))
        {
            m_entries = static_cast<_SmardCardEntry*>(m_header.getHandle(kHeaderSize));
            if (m_entries == nullptr)
                m_header.close(nullptr, 0);
        }
        // Only the process that created the header formats it. One that joins later must leave the
        // entries alone, or it would erase what others have cached.
        if (m_entries != nullptr && created)
        {
            for (unsigned int i = 0; i < kMaxCards; ++i)
            {
                memset(&m_entries[i], 0, sizeof(_SmardCardEntry));
                m_entries[i].number = i;
            }
        }
    }
    // The scope above has ended by now, so the lock is released before it may be deleted here.
    if (m_entries == nullptr)
    {
        VELKA_LOGGER->writeLogs(SEV_WARNING, "Card cache header %s unavailable",
                                static_cast<const char*>(getHeaderName()));
        delete lock;
        return ERROR_NOACCESS;
    }
    m_lock = lock;
    if (!m_copies)
        m_copies.reset(new _SmardCardObject[kMaxCards * kRecordsPerCard]);
    // Clears copies left from an earlier initialize, since the array itself survives finalize.
    memset(m_copies.get(), 0, sizeof(_SmardCardObject) * kMaxCards * kRecordsPerCard);
    m_initialized = 1;
    return ERROR_SUCCESS;
}

// Detaches this process without erasing any entry or object. A second call does nothing and still
// reports success, and initialize may be called again afterwards.
unsigned int CGlobalCache::finalize()
{
    std::lock_guard<std::recursive_mutex> guard(m_guard);
    if (m_active && m_initialized)
    {
        releaseHeader();
        m_initialized = 0;
        delete m_lock;
        m_lock = nullptr;
    }
    return ERROR_SUCCESS;
}

// Compares addresses with each slot instead of computing an offset, so a pointer that is not from
// this table gives -1. The public methods that take an entry use this to reject foreign pointers
// before reading through them.
int CGlobalCache::entryIndex(const _SmardCardEntry* entry) const
{
    for (unsigned int i = 0; i < kMaxCards; ++i)
        if (entry == &m_entries[i])
            return static_cast<int>(i);
    return -1;
}

_SmardCardEntry* CGlobalCache::findEntry(const unsigned char* cardId)
{
    for (unsigned int i = 0; i < kMaxCards; ++i)
        if (memcmp(m_entries[i].cardId, cardId, kCardIdSize) == 0)
            return &m_entries[i];
    return nullptr;
}

// A free entry is found by searching for the zero identifier; null means that all places are
// taken. The caller must hold the write lock and have checked that the card has no entry yet, or
// the card could get two.
_SmardCardEntry* CGlobalCache::claimEntry(const unsigned char* cardId, const unsigned char* cacheId)
{
    static const unsigned char kFree[kCardIdSize] = {0};
    _SmardCardEntry* entry = findEntry(kFree);
    if (entry == nullptr)
        return nullptr;
    memset(entry->records, 0, sizeof(entry->records));
    memcpy(entry->cardId, cardId, kCardIdSize);
    entry->recordCount = 0;
    memcpy(entry->cacheId, cacheId, kCacheIdSize);
    return entry;
}

// A record is served only when its name is the one its card and identifier
// give, so a damaged table cannot send us to another segment.
bool CGlobalCache::isRecordValid(const _SmardCardEntry* entry, unsigned int position) const
{
    const _SmardCardRecord& record = entry->records[position];
    // The terminator must be found within the array before the comparison below, which would
    // otherwise read on past the name.
    if (record.id == 0 || record.name[0] == '\0' || memchr(record.name, '\0', kSegmentNameSize) == nullptr)
        return false;
    return getObjectName(entry->cardId, record.id) == record.name;
}

// Returns the first counted record that has the identifier and passes the name check. A damaged
// count gives -1 without reading any record.
int CGlobalCache::findRecord(const _SmardCardEntry* entry, unsigned int id) const
{
    if (!isEntrySane(entry))
        return -1;
    for (unsigned int i = 0; i < entry->recordCount; ++i)
        if (entry->records[i].id == id && isRecordValid(entry, i))
            return static_cast<int>(i);
    return -1;
}

_SmardCardObject* CGlobalCache::localCopy(const _SmardCardEntry* entry, unsigned int position)
{
    // Copies are laid out card by card: entry 2, position 5 is slot 2 * kRecordsPerCard + 5. The
    // entry must belong to this table, since an index of -1 is not caught here.
    return &m_copies[static_cast<unsigned int>(entryIndex(entry)) * kRecordsPerCard + position];
}

// Clears the record and this process's copy, but neither the segment nor recordCount. Later
// records keep their positions, which also number the copy slots.
void CGlobalCache::clearRecord(_SmardCardEntry* entry, unsigned int position)
{
    _SmardCardObject* copy = localCopy(entry, position);
    copy->id = 0;
    copy->length = 0;
    entry->records[position].id = 0;
    entry->records[position].name[0] = '\0';
}

// Zeroes the identifier and length of a record's segment; the segment stays.
static void emptySegment(const CString& name, unsigned int id)
{
    CObjectSegment stored(name, true);
    _SmardCardObject* segment = stored.get();
    // The identifier is compared first, so a segment that holds something else is left as it is.
    if (segment != nullptr && segment->id == id)
    {
        segment->id = 0;
        segment->length = 0;
    }
}

// Needs the cache lock for the segment and the mutex for the copy area. A record alone is not
// enough: the segment must exist, carry the same identifier and hold between 1 and kMaxObjectSize
// bytes. The result lies in the copy area, so it outlives the mapping but is overwritten by the
// next copy for the same position.
_SmardCardObject* CGlobalCache::copyObject(_SmardCardEntry* entry, unsigned int id)
{
    int position = findRecord(entry, id);
    if (position < 0)
        return nullptr;
    CObjectSegment stored(getObjectSegmentName(entry->cardId, id), false);
    const _SmardCardObject* segment = stored.get();
    if (segment == nullptr || segment->id != id || segment->length == 0 || segment->length > kMaxObjectSize)
        return nullptr;
    _SmardCardObject* result = localCopy(entry, static_cast<unsigned int>(position));
    result->id = segment->id;
    result->length = segment->length;
    memcpy(result->data, segment->data, segment->length);
    return result;
}

// The pointer leads into the shared table, not to a copy, and the lock covers only the search.
_SmardCardEntry* CGlobalCache::getSmartCard(const unsigned char* cardId)
{
    CardScope card(*this, cardId, true, false);
    return card.entry();
}

_SmardCardEntry* CGlobalCache::addNewSmartCard(const unsigned char* cardId, const unsigned char* cacheId)
{
    CardScope card(*this, cardId, cacheId != nullptr, true);
    if (!card.held())
        return nullptr;
    // Another process may have added the card since the caller looked.
    return card.entry() != nullptr ? card.entry() : claimEntry(cardId, cacheId);
}

// The entry is already given, so no card search is needed and the mutex and read lock are taken
// directly. The position can change meaning once the lock is released.
int CGlobalCache::getObjectEntry(_SmardCardEntry* entry, unsigned int id)
{
    std::lock_guard<std::recursive_mutex> guard(m_guard);
    if (!isUsable() || entry == nullptr || id == 0 || entryIndex(entry) < 0)
        return -1;
    LockScope scope(m_lock, false);
    return scope.held() ? findRecord(entry, id) : -1;
}

// Works like getObjectEntry but hands out the copy, which stays readable after the shared lock is
// gone.
_SmardCardObject* CGlobalCache::getObject(_SmardCardEntry* entry, unsigned int id)
{
    std::lock_guard<std::recursive_mutex> guard(m_guard);
    if (!isUsable() || entry == nullptr || id == 0 || entryIndex(entry) < 0)
        return nullptr;
    LockScope scope(m_lock, false);
    return scope.held() ? copyObject(entry, id) : nullptr;
}

short CGlobalCache::getObject(const unsigned char* cardId, unsigned int id, unsigned char* buffer,
                              unsigned int& length)
{
    CardScope card(*this, cardId, id != 0 && buffer != nullptr, false);
    _SmardCardEntry* entry = card.entry();
    if (entry == nullptr || !isEntrySane(entry))
        return 0;
    // Copies straight from the segment into the caller's buffer and leaves the process's copy area
    // untouched.
    for (unsigned int i = 0; i < entry->recordCount; ++i)
    {
        if (entry->records[i].id != id || !isRecordValid(entry, i))
            continue;
        CObjectSegment stored(getObjectSegmentName(cardId, id), false);
        // Gone since it was cached: look on.
        if (!stored.isOpen() || stored.isNew())
            continue;
        const _SmardCardObject* segment = stored.get();
        // Both limits matter: kMaxObjectSize keeps the read inside the segment and the capacity
        // keeps the write inside the buffer.
        if (segment == nullptr || segment->id != id || segment->length > kMaxObjectSize ||
            segment->length > length)
            return 0;
        memcpy(buffer, segment->data, segment->length);
        length = segment->length;
        return segment->length != 0 ? 1 : 0;
    }
    return 0;
}

short CGlobalCache::isObjectExist(const unsigned char* cardId, unsigned int id)
{
    CardScope card(*this, cardId, id != 0, false);
    if (card.entry() == nullptr)
        return 0;
    // Goes through copyObject, so a record whose segment is gone or empty does not count, and a
    // hit also refreshes the local copy.
    _SmardCardObject* copy = copyObject(card.entry(), id);
    return copy != nullptr && copy->id != 0 ? 1 : 0;
}

_SmardCardObject* CGlobalCache::addObject(const unsigned char* cardId, const unsigned char* cacheId,
                                          unsigned int id, const unsigned char* data, unsigned int length)
{
    // An object too large is refused whole, never cut to fit. One write hold
    // for the lookups and the change: two processes adding at once must
    // neither both take the card's last place nor add one object twice.
    const bool valid =
        cacheId != nullptr && id != 0 && data != nullptr && length != 0 && length <= kMaxObjectSize;
    CardScope card(*this, cardId, valid, true);
    if (!card.held())
        return nullptr;
    _SmardCardEntry* entry = card.entry();
    if (entry == nullptr)
        entry = claimEntry(cardId, cacheId);
    if (entry == nullptr || !isEntrySane(entry))
        return nullptr;

    _SmardCardObject* present = copyObject(entry, id);
    if (present != nullptr)
    {
        present->length = length;
        memcpy(present->data, data, length);
        return present;
    }
    // Positions are handed out by the count alone, so a place cleared by removeObject is not used
    // again until the card's entry is deleted.
    if (entry->recordCount + 1 > kMaxRecordsInUse)
        return nullptr;

    unsigned int position = entry->recordCount;
    CString name = getObjectName(cardId, id);
    {
        CObjectSegment stored(m_prefix + name, true);
        _SmardCardObject* segment = stored.get();
        // The segment is filled before the record is written, so a failure here leaves the record
        // table unchanged.
        if (segment == nullptr)
            return nullptr;
        segment->id = id;
        segment->length = length;
        memcpy(segment->data, data, length);
    }

    _SmardCardRecord& record = entry->records[position];
    // Zeroing the whole name first supplies the terminator, because the copy takes only the
    // characters.
    memset(record.name, 0, sizeof(record.name));
    memcpy(record.name, static_cast<const char*>(name), static_cast<size_t>(name.GetLength()));
    record.id = id;
    // Raised last, when the record is complete, since lookups read only counted records.
    entry->recordCount = position + 1;

    _SmardCardObject* copy = localCopy(entry, position);
    copy->id = id;
    copy->length = length;
    memcpy(copy->data, data, length);
    return copy;
}

// Changes the segment in place, and returns 1 only when the new bytes were stored. A later
// getObject reads them from there.
short CGlobalCache::modifyObject(const unsigned char* cardId, unsigned int id, unsigned int offset,
                                 const unsigned char* data, unsigned int length)
{
    CardScope card(*this, cardId, id != 0 && data != nullptr && length != 0, true);
    _SmardCardEntry* entry = card.entry();
    int position = entry != nullptr ? findRecord(entry, id) : -1;
    if (position < 0)
        return 0;
    CObjectSegment stored(getObjectSegmentName(cardId, id), false);
    _SmardCardObject* segment = stored.get();
    if (segment == nullptr || segment->id != id || segment->length > kMaxObjectSize)
        return 0;
    const bool replace = offset == kReplaceAll;
    // Added in 64 bits so that a large offset cannot wrap round and pass the check. Offset 8000
    // with 300 bytes ends at 8300, past the 8192 limit, and drops the object.
    const unsigned long long end = replace ? length : static_cast<unsigned long long>(offset) + length;
    if (end > kMaxObjectSize)
    {
        // The card now holds more than the cache can: drop the stale copy.
        segment->id = 0;
        segment->length = 0;
        clearRecord(entry, static_cast<unsigned int>(position));
        return 0;
    }
    memcpy(segment->data + (replace ? 0 : offset), data, length);
    // A partial write can lengthen the object but not shorten it: in 100 bytes, five at offset 10
    // leave the length at 100, and five at offset 98 make it 103. A full replacement sets the
    // length either way.
    if (replace || end > segment->length)
        segment->length = static_cast<uint32_t>(end);
    return 1;
}

short CGlobalCache::removeObject(const unsigned char* cardId, unsigned int id)
{
    CardScope card(*this, cardId, id != 0, true);
    _SmardCardEntry* entry = card.entry();
    if (entry == nullptr || !isEntrySane(entry))
        return 0;
    for (unsigned int i = 0; i < entry->recordCount; ++i)
    {
        if (entry->records[i].id != id)
            continue;
        // The segment is touched only when the record's name checks out; a damaged record is
        // cleared without opening anything.
        if (isRecordValid(entry, i))
            emptySegment(getObjectSegmentName(cardId, id), id);
        clearRecord(entry, i);
        return 1;
    }
    return 0;
}

short CGlobalCache::deleteSmardCard(const unsigned char* cardId)
{
    CardScope card(*this, cardId, true, true);
    _SmardCardEntry* entry = card.entry();
    if (entry == nullptr)
        return 0;
    // The whole table, not only the counted records: this also clears an
    // entry whose count was damaged.
    for (unsigned int i = 0; i < kRecordsPerCard; ++i)
    {
        // The segment must be emptied first, as its name is built from the identifier that
        // clearRecord erases.
        if (isRecordValid(entry, i))
            emptySegment(getObjectSegmentName(cardId, entry->records[i].id), entry->records[i].id);
        clearRecord(entry, i);
    }
    // Zeroing the identifier is what frees the place for claimEntry, so it comes after the loop,
    // which still needs the identifier to validate names.
    memset(entry, 0, sizeof(_SmardCardEntry));
    return 1;
}

// Acts only on a card that already has an entry; unlike addObject, it does not claim one.
short CGlobalCache::setCacheID(const unsigned char* cardId, const unsigned char* cacheId)
{
    CardScope card(*this, cardId, cacheId != nullptr, true);
    if (card.entry() == nullptr)
        return 0;
    memcpy(card.entry()->cacheId, cacheId, kCacheIdSize);
    return 1;
}

short CGlobalCache::getCacheID(const unsigned char* cardId, unsigned char* out)
{
    CardScope card(*this, cardId, out != nullptr, false);
    if (card.entry() == nullptr)
        return 0;
    // Copied out while the read lock is still held, so a writer cannot change it halfway. On a
    // miss the output is left untouched.
    memcpy(out, card.entry()->cacheId, kCacheIdSize);
    return 1;
}
