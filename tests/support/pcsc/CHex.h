// Hex text <-> bytes, for descriptions, traces and test messages.
#pragma once

#include <string>

#include "VcardTypes.h"

namespace pcsctest
{

class CHex
{
public:
    // "3B 8C 80" style: upper case, one space between bytes.
    static std::string toString(const std::uint8_t* data, std::size_t length);
    static std::string toString(const Bytes& data);
    // Accepts spaces, ':' and '-' between digits; false on anything else or an odd digit count.
    static bool parse(const std::string& text, Bytes& out);
    // For literals in tests; throws std::invalid_argument on bad text.
    static Bytes bytes(const std::string& text);
};

} // namespace pcsctest
