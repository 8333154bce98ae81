/*
 * Holds two header bytes fixed at construction and hands them out through the ICommandApdu
 * getters, overriding nothing else of that interface.
 */
#ifndef VELKA_CCLAINSCAPDU_H
#define VELKA_CCLAINSCAPDU_H

#include "CardModule/ICommandApdu.h"

// A command of CLA and INS only.
class CClaInsCApdu : public ICommandApdu
{
public:
    CClaInsCApdu(unsigned char cla, unsigned char ins) : m_cla(cla), m_ins(ins) {}

    unsigned char getCla() const override { return m_cla; }
    unsigned char getIns() const override { return m_ins; }

private:
    unsigned char m_cla;
    unsigned char m_ins;
};

#endif
