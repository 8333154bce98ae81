/*
 * Encodes what stands before and after the data of a command; both methods ask useExtendedLength,
 * so Lc and Le take the same form.
 */
#include "CardModule/ICommandApdu.h"

unsigned char* ICommandApdu::getHeader(unsigned char* out) const
{
    *out++ = getCla();
    *out++ = getIns();
    *out++ = getP1();
    *out++ = getP2();
    const uint32_t nc = getNc();
    if (useExtendedLength())
    {
        *out++ = 0x00;
        // Without data the 00 stands alone and becomes the first byte of a three-byte Le.
        if (nc != 0)
        {
            *out++ = static_cast<unsigned char>(nc >> 8);
            *out++ = static_cast<unsigned char>(nc);
        }
    }
    else if (nc != 0)
    {
        *out++ = static_cast<unsigned char>(nc);
    }
    return out;
}

unsigned char* ICommandApdu::getNe(unsigned char* out) const
{
    const uint32_t ne = getNe();
    if (ne == 0)
    {
        return out;
    }
    if (useExtendedLength())
    {
        *out++ = static_cast<unsigned char>(ne >> 8);
    }
    *out++ = static_cast<unsigned char>(ne);
    return out;
}
