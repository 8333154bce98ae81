#ifndef VELKA_MODULEHELPERS_H
#define VELKA_MODULEHELPERS_H

#include "Toolbox/CBuffer.h"

#include <cstdint>
#include <string>
#include <vector>

// Two-byte PKCS#11 identifier of a key container: bits 15-8, then 7-0.
CBuffer generate_CKA_ID(uint32_t identifier);
std::vector<unsigned char> toVector(const unsigned char* bytes, size_t count);
// Value of one hexadecimal digit, -1 for any other character.
int cvthex(char c);
std::wstring toWString(int32_t value);

#endif
