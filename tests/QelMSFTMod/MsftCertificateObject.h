// The certificate data object of a minidriver container: 53 { 70 DER, 71 00 }.
#pragma once

#include <algorithm>
#include <vector>

namespace msfttest
{

// Wraps a DER certificate as the 53 data object of the card, writing both lengths in the two-byte
// 82 form, so the DER can have at most 65528 bytes.
inline std::vector<unsigned char> certificateObject(const std::vector<unsigned char>& der)
{
    // Counts the 70 header and the 71 field: 1000 bytes of DER give 1007, written 03 EF.
    const std::size_t inner = 4 + der.size() + 3;
    std::vector<unsigned char> out(8 + der.size() + 3);
    const unsigned char header[8] = {
        0x53, 0x82, static_cast<unsigned char>(inner >> 8),      static_cast<unsigned char>(inner),
        0x70, 0x82, static_cast<unsigned char>(der.size() >> 8), static_cast<unsigned char>(der.size())};
    std::copy(header, header + 8, out.begin());
    std::copy(der.begin(), der.end(), out.begin() + 8);
    out[8 + der.size()] = 0x71;
    out[9 + der.size()] = 0x01;
    out[10 + der.size()] = 0x00;
    return out;
}

} // namespace msfttest
