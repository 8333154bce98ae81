#ifndef VELKA_PINDESCRIPTION_H
#define VELKA_PINDESCRIPTION_H

#include <stddef.h>
#include <stdint.h>

// What a card module tells a PIN-entry reader module about the PIN to
// collect. The reader modules are built apart and read this record by
// offset, so its layout is fixed; it is zero-filled before each use.
struct _PIN_DESCRIPTION
{
    wchar_t name[256];        // "user", "admin", "signature", "signature_puk"
    uint32_t newPinMaxLength; // 0, except in the new-PIN record of a change
    uint32_t maxLength;       // the padded length when the PIN needs padding
    uint32_t minLength;
    uint32_t coding;    // as CUtils::SetPinCoding gives it
    uint32_t triesLeft; // 0xFFFFFFFF when not known
    unsigned char reserved1[20];
    uint64_t module; // the calling card module
    unsigned char reserved2[256];
    uint16_t noPadding; // 1 when the PIN needs no padding
    unsigned char padChar;
    unsigned char reserved3;
    uint16_t caseSensitive;
    unsigned char reserved4[2];
};

static_assert(sizeof(wchar_t) == 4, "PIN names are 32-bit wide characters");
static_assert(offsetof(_PIN_DESCRIPTION, newPinMaxLength) == 1024, "layout shared with the reader modules");
static_assert(offsetof(_PIN_DESCRIPTION, maxLength) == 1028, "layout shared with the reader modules");
static_assert(offsetof(_PIN_DESCRIPTION, triesLeft) == 1040, "layout shared with the reader modules");
static_assert(offsetof(_PIN_DESCRIPTION, module) == 1064, "layout shared with the reader modules");
static_assert(offsetof(_PIN_DESCRIPTION, noPadding) == 1328, "layout shared with the reader modules");
static_assert(offsetof(_PIN_DESCRIPTION, padChar) == 1330, "layout shared with the reader modules");
static_assert(offsetof(_PIN_DESCRIPTION, caseSensitive) == 1332, "layout shared with the reader modules");
static_assert(sizeof(_PIN_DESCRIPTION) == 1336, "layout shared with the reader modules");

#endif
