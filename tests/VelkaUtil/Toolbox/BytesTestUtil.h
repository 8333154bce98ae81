/*
 * Turns hex text and CBuffer contents into byte vectors that tests can compare directly.
 */
#ifndef VELKA_TEST_BYTESTESTUTIL_H
#define VELKA_TEST_BYTESTESTUTIL_H

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "Toolbox/CBuffer.h"

// Expected bytes written as plain hex pairs ("00 A4 04 00"); independent of the parser under test.
inline std::vector<unsigned char> hexBytes(const std::string& text)
{
    std::vector<unsigned char> out;
    std::string digits;
    for (char ch : text)
    {
        // Anything that is not a hex digit is skipped, but letters a to f inside words would
        // count.
        if (isxdigit(static_cast<unsigned char>(ch)))
            digits += ch;
    }
    // Digits are taken in pairs, so an odd last digit is dropped: "ABC" gives just AB.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

inline std::vector<unsigned char> bytesOf(const CBuffer& buffer)
{
    const unsigned char* p = buffer.GetLPBYTE();
    return p == nullptr ? std::vector<unsigned char>()
                        : std::vector<unsigned char>(p, p + buffer.GetLength());
}

#endif
