#ifndef VELKA_HEXKEYSETTING_H
#define VELKA_HEXKEYSETTING_H

#include <cstddef>

#include "Toolbox/CSettingKey.h"

// A key kept in the settings as hexadecimal text (a transport key). It is
// read only when it is exactly the wanted number of bytes; the text and
// the bytes read on the way are wiped, and nothing of the value is traced.
enum class HexKeyState
{
    Missing,
    Malformed,
    Read
};

HexKeyState readHexKeySetting(const CSettingKey& key, unsigned char* out, size_t size);

#endif
