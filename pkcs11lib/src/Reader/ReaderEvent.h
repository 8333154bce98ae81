#ifndef VELKA_READEREVENT_H
#define VELKA_READEREVENT_H

#include <stdint.h>

// What the card-event watcher reports to its owner.
enum __READER_STATE
{
    READER_CARD_INSERTED = 0,
    READER_CARD_REMOVED = 2,
    READER_WATCHER_FINISHED = 3,
};

// The last reader event, as the reader table keeps it.
struct __READER_EVENT
{
    char szReaderName[255];
    char szText[257];
    uint32_t dwState;
    uint32_t dwSlotIndex;
};

#endif
