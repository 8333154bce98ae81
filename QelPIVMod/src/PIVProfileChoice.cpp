/*
 * Pure decisions on bytes and numbers already read from the card, with a fallback for missing
 * input. appletVersionFromData yields the two parts of the version; the combined number then
 * selects the profile and the kind.
 */
#include "PIVProfileChoice.h"

#include "CardModule/BerTlv.h"

namespace PIVProfileChoice
{

namespace
{

const size_t ATR_PROFILE_BYTE = 15;
const unsigned char ATR_NPIVP = 0x08;
const unsigned char ATR_SPE = 0x04;
const int FIRST_VERSION_WITH_KIND = 235;

uint8_t bcd(uint8_t value)
{
    // Each nibble is one decimal digit: 0x35 gives 3 * 10 + 5 = 35.
    return static_cast<uint8_t>((value >> 4) * 10 + (value & 0x0F));
}

} // namespace

ProfileId profileForVersion(int appletVersion)
{
    // Matches exact versions, so 243 falls back to the 2.32 profile although profileKindFor treats
    // it as 2.35 or later.
    switch (appletVersion)
    {
    case 234:
        return PIVProfile234;
    case 235:
        return PIVProfile235;
    case 240:
    case 241:
    case 242:
        return PIVProfile240;
    default:
        return PIVProfile232;
    }
}

int profileKindFor(int appletVersion, const unsigned char* atr, size_t atrLength)
{
    if (appletVersion < FIRST_VERSION_WITH_KIND)
        return PROFILE_NPIVP;
    // Index 15 needs at least 16 bytes; a shorter ATR ends as CIV.
    if (atr != nullptr && atrLength > ATR_PROFILE_BYTE)
    {
        if ((atr[ATR_PROFILE_BYTE] & ATR_NPIVP) != 0)
            return PROFILE_NPIVP;
        if ((atr[ATR_PROFILE_BYTE] & ATR_SPE) != 0)
            return PROFILE_SPE;
    }
    return PROFILE_CIV;
}

uint8_t cipherSuiteFromSelect(const unsigned char* data, uint32_t length)
{
    if (data == nullptr || length == 0)
        return DEFAULT_CIPHER_SUITE;
    uint32_t tagBytes = 0;
    uint32_t valueLength = 0;
    uint32_t lengthBytes = 0;
    uint32_t at = tlvFindBERTag(0x61, 0xAC, data, length, tagBytes, valueLength, lengthBytes);
    if (at == TLV_NOT_FOUND)
        at = tlvFindBERTag(0x61, 0x61, 0xAC, data, length, tagBytes, valueLength, lengthBytes);
    // AC L 80 01 xx: the suite is four bytes after the AC tag.
    if (at == TLV_NOT_FOUND || at + 4 >= length || valueLength < 3)
        return DEFAULT_CIPHER_SUITE;
    // In 61 05 AC 03 80 01 2E the AC tag is at 2, so the suite is byte 6, the last of 7.
    return data[at + 4];
}

bool appletVersionFromData(const unsigned char* data, size_t length, uint8_t& major, uint8_t& minor)
{
    // On false, major and minor keep the caller's values.
    if (data == nullptr || length < 4)
        return false;
    major = bcd(data[2]);
    minor = bcd(data[3]);
    return true;
}

} // namespace PIVProfileChoice
