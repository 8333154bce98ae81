/*
 * Sends the same two identifier bytes as the variant without an answer, but also carries the
 * expected answer length given by the caller.
 */
#ifndef VELKA_IAS_CSELECTBYFIDRETURNINGFCPCAPDU_H
#define VELKA_IAS_CSELECTBYFIDRETURNINGFCPCAPDU_H

#include "IASLibrary/CSelectCApdu.h"

// SELECT of a file by its identifier answering its FCP (02 04).
class CSelectByFidReturningFcpCApdu : public CSelectCApdu
{
public:
    CSelectByFidReturningFcpCApdu(uint16_t fid, uint32_t ne) : CSelectCApdu(0x02, 0x04), m_fid(fid), m_ne(ne)
    {
    }

    uint32_t getNc() const override { return 2; }
    unsigned char* getCData(unsigned char* out) const override
    {
        out[0] = static_cast<unsigned char>(m_fid >> 8);
        out[1] = static_cast<unsigned char>(m_fid);
        return out + 2;
    }
    using ICommandApdu::getNe;
    // This override would hide any other getNe of the base class; the using-declaration keeps them
    // callable.
    uint32_t getNe() const override { return m_ne; }

private:
    uint16_t m_fid;
    uint32_t m_ne;
};

#endif
