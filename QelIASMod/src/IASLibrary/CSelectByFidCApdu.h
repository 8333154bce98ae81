/*
 * Builds the two data bytes of the command, high byte first, so 0x8008 becomes 80 08. The buffer
 * needs room for getNc() bytes, and the returned pointer stands just behind them.
 */
#ifndef VELKA_IAS_CSELECTBYFIDCAPDU_H
#define VELKA_IAS_CSELECTBYFIDCAPDU_H

#include "IASLibrary/CSelectCApdu.h"

// SELECT of a file by its identifier (02 0C), no answer.
class CSelectByFidCApdu : public CSelectCApdu
{
public:
    explicit CSelectByFidCApdu(uint16_t fid) : CSelectCApdu(0x02, 0x0C), m_fid(fid) {}

    uint32_t getNc() const override { return 2; }
    unsigned char* getCData(unsigned char* out) const override
    {
        out[0] = static_cast<unsigned char>(m_fid >> 8);
        out[1] = static_cast<unsigned char>(m_fid);
        return out + 2;
    }

private:
    uint16_t m_fid;
};

#endif
