// Byte strings and status words shared by the PC/SC harness.
#pragma once

#include <cstdint>
#include <vector>

namespace pcsctest
{

using Bytes = std::vector<std::uint8_t>;

// ISO 7816-4 status words the virtual cards answer with.
namespace sw
{
constexpr std::uint16_t OK = 0x9000;
constexpr std::uint16_t MORE_DATA = 0x6100; // low byte: bytes still available
constexpr std::uint16_t END_OF_FILE = 0x6282;
constexpr std::uint16_t COUNTER = 0x63C0; // low nibble: tries left
constexpr std::uint16_t WRONG_LENGTH = 0x6700;
constexpr std::uint16_t CHANNEL_NOT_SUPPORTED = 0x6881;
constexpr std::uint16_t SM_NOT_SUPPORTED = 0x6882;
constexpr std::uint16_t LAST_OF_CHAIN_EXPECTED = 0x6883;
constexpr std::uint16_t INCOMPATIBLE_FILE = 0x6981;
constexpr std::uint16_t SECURITY_NOT_SATISFIED = 0x6982;
constexpr std::uint16_t BLOCKED = 0x6983;
constexpr std::uint16_t CONDITIONS_NOT_SATISFIED = 0x6985;
constexpr std::uint16_t NO_CURRENT_EF = 0x6986;
constexpr std::uint16_t WRONG_DATA = 0x6A80;
constexpr std::uint16_t FILE_NOT_FOUND = 0x6A82;
constexpr std::uint16_t RECORD_NOT_FOUND = 0x6A83;
constexpr std::uint16_t NOT_ENOUGH_SPACE = 0x6A84;
constexpr std::uint16_t WRONG_P1P2 = 0x6A86;
constexpr std::uint16_t NC_INCONSISTENT = 0x6A87;
constexpr std::uint16_t REF_NOT_FOUND = 0x6A88;
constexpr std::uint16_t FILE_EXISTS = 0x6A89;
constexpr std::uint16_t OFFSET_OUTSIDE = 0x6B00;
constexpr std::uint16_t WRONG_LE = 0x6C00; // low byte: the right Le
constexpr std::uint16_t INS_NOT_SUPPORTED = 0x6D00;
constexpr std::uint16_t CLA_NOT_SUPPORTED = 0x6E00;
constexpr std::uint16_t NO_PRECISE_DIAGNOSIS = 0x6F00;
} // namespace sw

} // namespace pcsctest
