#ifndef VELKA_MODULEHELPERS_H
#define VELKA_MODULEHELPERS_H

#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"
#include "Toolbox/CharArray.h"

#include <cstdint>
#include <string>
#include <vector>

// PKCS#11 identifier of a key container: bits 15-8, then 7-0; with width 1
// the low byte alone (cards whose objects carry one-byte identifiers).
CBuffer generate_CKA_ID(uint32_t identifier, unsigned int width = 2);
std::vector<unsigned char> toVector(const unsigned char* bytes, size_t count);
// Value of one hexadecimal digit, -1 for any other character.
int cvthex(char c);
std::wstring toWString(int32_t value);
// The clear bytes of a PIN holder, at most length of them; none without a
// holder or a length. The copy wipes itself.
class PinHolder;
CharArray pinBytes(PinHolder* holder, unsigned int length);
// Wipes and empties a text that held a secret (a PIN's hex copy).
void wipeText(CString& text);
// Reader names that mark a contactless link: "contactless", or an OMNIKEY
// "-CL" reader (both case-sensitive).
bool isContactlessReaderName(const char* name);

#endif
