#ifndef VELKA_MODULEHELPERS_H
#define VELKA_MODULEHELPERS_H

#include "Toolbox/CBuffer.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

#include <cstdint>
#include <string>
#include <vector>

// Two-byte PKCS#11 identifier of a key container: bits 15-8, then 7-0.
CBuffer generate_CKA_ID(uint32_t identifier);
std::vector<unsigned char> toVector(const unsigned char* bytes, size_t count);
// Value of one hexadecimal digit, -1 for any other character.
int cvthex(char c);
std::wstring toWString(int32_t value);

// A module's answer to a mechanism list from its fixed table: the count
// alone without a list, 14 with the count for a list that is too short,
// else the types in table order. typeOf gives a row's mechanism type.
template <typename Row, size_t N, typename TypeOf>
unsigned int answerMechanismList(const Row (&table)[N], TypeOf typeOf, unsigned long* mechanisms,
                                 unsigned int* count)
{
    if (count == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    const unsigned int total = static_cast<unsigned int>(N);
    if (mechanisms != nullptr && *count < total)
    {
        *count = total;
        return ERROR_OUTOFMEMORY;
    }
    if (mechanisms != nullptr)
        for (size_t i = 0; i < N; ++i)
            mechanisms[i] = typeOf(table[i]);
    *count = total;
    return 0;
}

#endif
