// What a virtual Sorvan 2.2 card holds, as one description that tests
// adjust: the ATR, the version GET DATA DF65 answers, the PINs, the
// administrator's DES key and the files of the product DF 5011.
#pragma once

#include <cstdint>
#include <string>

#include "VcardTypes.h"

namespace sorvan22card
{

using pcsctest::Bytes;

struct Sorvan22CardDescription
{
    static const Bytes AID; // A0 00 00 00 77 01 03 03
    // T=1, historical bytes "VELKA-SV22".
    static const Bytes DEFAULT_ATR;

    Bytes atr = DEFAULT_ATR;
    // GET DATA 80 CA DF 65: five bytes; byte 3's high nibble and byte 4 are
    // the firmware version (5.7 here).
    Bytes version{0x00, 0x00, 0x00, 0x52, 0x07};

    // VERIFY P2 81 (CHANGE REFERENCE DATA P2 01) and P2 84 (P2 04); values
    // unpadded, the card strips the FF padding of the 64-byte blocks.
    std::string userPin = "1234";
    std::string adminPin = "87654321";
    unsigned tries = 3;

    // Without DF 5011 the card has the applet only.
    bool hasProductDf = true;
    // EF 0009: the administrator key, 8, 16 or 24 bytes, never readable.
    Bytes adminKey{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                   0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    // EF 1000, the token-information record: 32 label bytes, then the flags
    // big-endian. Without it the card has no EF 1000.
    bool hasTokenInfo = true;
    std::string label = "Sorvan Test Token";
    std::uint32_t flags = 0x40D;
    // EF 2000: the reset code that prefixes a new user PIN.
    Bytes resetCode = Bytes(16, 0x5A);

    // The 36-byte EF 1000 content from label and flags.
    Bytes tokenInfoRecord() const;
};

} // namespace sorvan22card
