// A PIN (or PUK) held by a virtual card, addressed by its reference (P2 of
// VERIFY). Its value and retry counter are persistent; whether it is
// verified is volatile and kept by the card.
#pragma once

#include "VcardTypes.h"

namespace pcsctest
{

class CPinObject
{
public:
    std::uint8_t reference = 0;
    Bytes value;
    unsigned maxTries = 3;
    unsigned triesLeft = 3;            // 0 = blocked
    std::uint8_t unblockReference = 0; // the PUK that resets it, 0 = none
    std::size_t minLength = 1;         // for new values
    std::size_t maxLength = 64;

    bool isBlocked() const { return triesLeft == 0; }
};

} // namespace pcsctest
