/*
 * Keeps a parsed discovery record as plain fields, with one getter per operation that picks the
 * condition for the interface in use.
 */
#ifndef VELKA_PIV_DATACONTAINERINFO_H
#define VELKA_PIV_DATACONTAINERINFO_H

#include "PIVLibrary/AccessCondition.h"

// One 9-byte record of the maker's data-container discovery object (3FF6).
struct DataContainerInfo
{
    unsigned int tag = 0;
    // Sixteen bits wide, so at most 65535.
    unsigned short size = 0;
    AccessCondition readContact;
    AccessCondition writeContact;
    AccessCondition readContactless;
    AccessCondition writeContactless;

    AccessCondition getRead(bool contactless) const { return contactless ? readContactless : readContact; }
    AccessCondition getWrite(bool contactless) const { return contactless ? writeContactless : writeContact; }
};

#endif
