#ifndef VELKA_ISMARTCARDCONNECTIONNOTIFIERREF_H
#define VELKA_ISMARTCARDCONNECTIONNOTIFIERREF_H

#include "Reader/ReaderEvent.h"

// The receiver of the card-event watcher's reports. Called on the watcher's
// thread, without the watcher's lock.
class ISmartCardConnectionNotifierRef
{
public:
    virtual ~ISmartCardConnectionNotifierRef() {}

    virtual void callback(__READER_STATE state, const char* readerName, const char* text,
                          unsigned short value) = 0;
};

#endif
