#ifndef VELKA_GLOBALCACHELAYOUT_H
#define VELKA_GLOBALCACHELAYOUT_H

#include <cstddef>
#include <cstdint>

// Shared-memory layout of the cross-process card cache. Every process that
// maps the segments reads them through these structures, so the sizes and
// offsets below are fixed; numbers are in the machine's native byte order.
namespace GlobalCacheLayout
{

constexpr unsigned int kMaxCards = 10;
constexpr unsigned int kRecordsPerCard = 100;
// A record is never reused, so the table's last record is never written.
constexpr unsigned int kMaxRecordsInUse = 99;
constexpr unsigned int kMaxObjectSize = 8192;
constexpr unsigned int kCardIdSize = 16;
constexpr unsigned int kCacheIdSize = 8;
constexpr unsigned int kSegmentNameSize = 48;
constexpr unsigned int kLockTimeoutMs = 30000;
// modifyObject's offset for "replace the whole object".
constexpr unsigned int kReplaceAll = 0xFFFFFFFFu;

} // namespace GlobalCacheLayout

// One cached object in the card's object table.
struct _SmardCardRecord
{
    // Segment name, zero-terminated; a first byte 0 marks a removed record.
    char name[GlobalCacheLayout::kSegmentNameSize];
    // 0 for a removed record.
    uint32_t id;
};

// One card in the header segment; 16 zero identifier bytes mark a free entry.
struct _SmardCardEntry
{
    unsigned char cardId[GlobalCacheLayout::kCardIdSize];
    uint32_t number;
    _SmardCardRecord records[GlobalCacheLayout::kRecordsPerCard];
    uint32_t recordCount;
    unsigned char cacheId[GlobalCacheLayout::kCacheIdSize];
};

// The contents of one object segment (and of one slot of a process's copy area).
struct _SmardCardObject
{
    uint32_t id;
    uint32_t length;
    unsigned char data[GlobalCacheLayout::kMaxObjectSize];
};

static_assert(sizeof(_SmardCardRecord) == 52, "object record size");
static_assert(offsetof(_SmardCardEntry, number) == 16, "entry number offset");
static_assert(offsetof(_SmardCardEntry, records) == 20, "object table offset");
static_assert(offsetof(_SmardCardEntry, recordCount) == 5220, "record count offset");
static_assert(offsetof(_SmardCardEntry, cacheId) == 5224, "cache identifier offset");
static_assert(sizeof(_SmardCardEntry) == 5232, "card entry size");
static_assert(sizeof(_SmardCardObject) == 8200, "object segment size");

namespace GlobalCacheLayout
{
constexpr unsigned int kHeaderSize = kMaxCards * sizeof(_SmardCardEntry);
constexpr unsigned int kObjectSegmentSize = sizeof(_SmardCardObject);
static_assert(kHeaderSize == 52320, "header segment size");
} // namespace GlobalCacheLayout

#endif
