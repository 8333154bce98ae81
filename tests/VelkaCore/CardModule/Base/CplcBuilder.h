#ifndef VELKA_TEST_CPLCBUILDER_H
#define VELKA_TEST_CPLCBUILDER_H

#include <vector>

#include "TestHex.h"

// A GET DATA 9F7F answer as a module stores it: tag, length 2A, then the
// CPLC data; identifiers are the ten bytes of offsets 3 to 12 and serial
// the four of offsets 15 to 18.
inline std::vector<unsigned char> cplcAnswer(const char* identifiers, const char* serial = "00 00 00 00")
{
    std::vector<unsigned char> cplc(45, 0);
    cplc[0] = 0x9F;
    cplc[1] = 0x7F;
    cplc[2] = 0x2A;
    std::vector<unsigned char> ids = velkatest::fromHex(identifiers);
    std::vector<unsigned char> sn = velkatest::fromHex(serial);
    for (size_t i = 0; i < ids.size() && i < 10; ++i)
        cplc[3 + i] = ids[i];
    for (size_t i = 0; i < sn.size() && i < 4; ++i)
        cplc[15 + i] = sn[i];
    return cplc;
}

#endif
