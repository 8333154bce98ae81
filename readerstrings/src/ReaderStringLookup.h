#ifndef VELKA_READERSTRINGLOOKUP_H
#define VELKA_READERSTRINGLOOKUP_H

#include <cstddef>

// The one export of every reader message library.
#define READER_STRINGS_EXPORT extern "C" __attribute__((visibility("default")))

// One text of the standard reader family; tables are sorted by id.
struct ReaderString
{
    int id;
    const char* text;
};

// The pin-pad family answers ids 1 to 30 from entry id - 1.
const int PIN_PAD_STRING_COUNT = 30;

// Null when the table has no text for the id.
const char* findStandardString(const ReaderString* table, std::size_t count, int id);
const char* findPinPadString(const char* const (&table)[PIN_PAD_STRING_COUNT], int id);

#endif
