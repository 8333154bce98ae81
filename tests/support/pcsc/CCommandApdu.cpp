/*
 * Splits raw command bytes into header, data and expected length, and reads chaining, channel and
 * secure messaging from the class byte. The total length together with the fifth byte decides
 * which APDU case applies. The class queries first find out which of the two interindustry layouts
 * is used, because the same bits mean different things in each.
 */
#include "CCommandApdu.h"

namespace pcsctest
{

namespace
{
// Classes 0x00-0x1F and 0x80-0x9F carry chaining, SM and channel bits the
// first interindustry way; 0x40-0x7F and 0xC0-0xFE the further way.
bool isFirstInterindustry(std::uint8_t cla)
{
    return (cla & 0x60) == 0x00;
}
bool isFurtherInterindustry(std::uint8_t cla)
{
    return (cla & 0x40) == 0x40;
}
} // namespace

bool CCommandApdu::parse(const Bytes& raw, CCommandApdu& out)
{
    // Clears fields left from an earlier command. After a false return the header may already be
    // filled in, so the result is not to be used.
    out = CCommandApdu();
    const std::size_t n = raw.size();
    if (n < 4)
        return false;
    out.cla = raw[0];
    out.ins = raw[1];
    out.p1 = raw[2];
    out.p2 = raw[3];
    if (n == 4)
        return true;
    if (n == 5)
    { // case 2 short
        out.hasLe = true;
        out.neIsMax = raw[4] == 0;
        out.ne = raw[4] ? raw[4] : 256;
        return true;
    }
    if (raw[4] != 0)
    { // case 3 or 4 short
        const std::size_t lc = raw[4];
        // The total must fit exactly: 00 A4 00 00 02 3F 00 has 7 bytes and Lc 2, so no Le; with
        // one more byte it is 6 + 2 and that byte is Le.
        if (n != 5 + lc && n != 6 + lc)
            return false;
        out.data.assign(raw.begin() + 5, raw.begin() + 5 + lc);
        if (n == 6 + lc)
        {
            out.hasLe = true;
            out.neIsMax = raw[n - 1] == 0;
            out.ne = raw[n - 1] ? raw[n - 1] : 256;
        }
        return true;
    }
    // Extended length: a zero byte, then two-byte Le or Lc.
    out.extended = true;
    if (n < 7)
        return false;
    if (n == 7)
    { // case 2 extended
        const std::size_t le = raw[5] << 8 | raw[6];
        out.hasLe = true;
        out.neIsMax = le == 0;
        out.ne = le ? le : 65536;
        return true;
    }
    const std::size_t lc = raw[5] << 8 | raw[6];
    // Lc 0100 needs 263 bytes in all, or 265 with the two-byte Le.
    if (lc == 0 || (n != 7 + lc && n != 9 + lc))
        return false;
    out.data.assign(raw.begin() + 7, raw.begin() + 7 + lc);
    if (n == 9 + lc)
    {
        const std::size_t le = raw[n - 2] << 8 | raw[n - 1];
        out.hasLe = true;
        out.neIsMax = le == 0;
        out.ne = le ? le : 65536;
    }
    return true;
}

bool CCommandApdu::isChained() const
{
    return isFirstInterindustry(cla) || isFurtherInterindustry(cla) ? (cla & 0x10) != 0 : false;
}

std::uint8_t CCommandApdu::getClassWithoutChaining() const
{
    return isChained() ? static_cast<std::uint8_t>(cla & ~0x10) : cla;
}

unsigned CCommandApdu::getChannel() const
{
    if (isFirstInterindustry(cla))
        return cla & 0x03;
    // The further layout counts on from channel 4, so class 0x41 is channel 5.
    if (isFurtherInterindustry(cla))
        return 4 + (cla & 0x0F);
    return 0;
}

bool CCommandApdu::hasSecureMessaging() const
{
    if (isFirstInterindustry(cla))
        return (cla & 0x0C) != 0;
    if (isFurtherInterindustry(cla))
        return (cla & 0x20) != 0;
    return false;
}

} // namespace pcsctest
