#ifndef VELKA_IAS_CSELECTCAPDU_H
#define VELKA_IAS_CSELECTCAPDU_H

#include "CardModule/CClaInsCApdu.h"

// SELECT (00 A4) with the given P1 and P2, no data and no Le.
class CSelectCApdu : public CClaInsCApdu
{
public:
    CSelectCApdu() : CSelectCApdu(0x02, 0x0C) {}
    CSelectCApdu(unsigned char p1, unsigned char p2) : CClaInsCApdu(0x00, 0xA4), m_p1(p1), m_p2(p2) {}

    unsigned char getP1() const override { return m_p1; }
    unsigned char getP2() const override { return m_p2; }

private:
    unsigned char m_p1;
    unsigned char m_p2;
};

#endif
