#ifndef VELKA_PIV_KEYCONTAINERINFO_H
#define VELKA_PIV_KEYCONTAINERINFO_H

#include "PIVLibrary/AccessCondition.h"

// One 12-byte record of the maker's key-container discovery object (3FF7).
struct KeyContainerInfo
{
    unsigned char keyReference = 0;
    // Byte 1: the algorithm of a key record, kept apart for other records.
    unsigned char algorithm = 0;
    unsigned char otherType = 0;
    unsigned char attribute = 0;
    unsigned short firstValue = 0;
    unsigned short secondValue = 0;
    bool isKey = false;
    unsigned char flags = 0; // the high nibble of byte 7
    AccessCondition useContact;
    AccessCondition writeContact;
    AccessCondition useContactless;
    AccessCondition writeContactless;

    AccessCondition getUse(bool contactless) const { return contactless ? useContactless : useContact; }
    AccessCondition getWrite(bool contactless) const { return contactless ? writeContactless : writeContact; }
};

#endif
