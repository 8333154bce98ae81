/*
 * Converts bytes to upper-case hexadecimal text and back, reading digits of either case and
 * refusing a malformed text as a whole.
 */
#include "common/Hex.h"

#include "common/BaseException.h"

namespace
{

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string toHex(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes)
    {
        // The high half comes first: 0x3F gives 3, then F.
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

std::vector<unsigned char> fromHex(const std::string& hex)
{
    // An even length keeps hex[i + 1] inside the text; an empty text passes and gives no bytes.
    if (hex.size() % 2 != 0)
        throw InvalidArgumentException("Hex is incorrect");
    std::vector<unsigned char> bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2)
    {
        const int high = digitValue(hex[i]);
        const int low = digitValue(hex[i + 1]);
        if (high < 0 || low < 0)
            throw InvalidArgumentException("Hex is incorrect");
        // Both halves are 0 to 15 here: 3F gives 3 << 4 | 15, which is 63.
        bytes.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return bytes;
}
