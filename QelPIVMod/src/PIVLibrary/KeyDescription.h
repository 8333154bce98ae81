#ifndef VELKA_PIV_KEYDESCRIPTION_H
#define VELKA_PIV_KEYDESCRIPTION_H

#include <string>

#include "PIVLibrary/AccessCondition.h"

// A key that is no container's: the card management key.
struct KeyDescription
{
    unsigned char keyReference;
    unsigned int keyReferenceValue;
    std::wstring label;
    int kind;
    AccessCondition useContact;
    AccessCondition useContactless;
    AccessCondition writeContact;
    AccessCondition writeContactless;
};

#endif
