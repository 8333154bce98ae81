/*
 * Finds reader message texts by id, by binary search or by direct index.
 */
#include "ReaderStringLookup.h"

#include <algorithm>

const char* findStandardString(const ReaderString* table, std::size_t count, int id)
{
    const ReaderString* end = table + count;
    const ReaderString* found = std::lower_bound(
        table, end, id, [](const ReaderString& entry, int wanted) { return entry.id < wanted; });
    // lower_bound may stop at the next larger id, so the id is compared again.
    return found != end && found->id == id ? found->text : nullptr;
}

const char* findPinPadString(const char* const (&table)[PIN_PAD_STRING_COUNT], int id)
{
    if (id < 1 || id > PIN_PAD_STRING_COUNT)
        return nullptr;
    return table[id - 1];
}
