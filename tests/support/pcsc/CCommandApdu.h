// A command APDU split into its ISO 7816-4 fields (short or extended length).
#pragma once

#include "VcardTypes.h"

namespace pcsctest
{

class CCommandApdu
{
public:
    std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    Bytes data;           // Nc bytes
    bool hasLe = false;   // an Le field was present
    std::size_t ne = 0;   // bytes expected: 0 without Le, Le 00 = 256, extended 0000 = 65536
    bool neIsMax = false; // Le was all zeros: "as many as available, up to the maximum"
    bool extended = false;

    // False when the bytes are no well-formed case 1 to 4 APDU.
    static bool parse(const Bytes& raw, CCommandApdu& out);

    // Interindustry class with bit 5 set: more parts of this command follow.
    bool isChained() const;
    // The class byte without the chaining bit, for comparing the parts of a chain.
    std::uint8_t getClassWithoutChaining() const;
    // Proprietary class (bit 8 set), i.e. not an ISO command.
    bool isProprietaryClass() const { return (cla & 0x80) != 0; }
    // Logical channel number (0 = basic channel).
    unsigned getChannel() const;
    // Secure-messaging indication bits of the class byte.
    bool hasSecureMessaging() const;
};

} // namespace pcsctest
