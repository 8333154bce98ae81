/*
 * Builds the command that fetches waiting answer bytes, fixing the header through its base and
 * adding only the expected length.
 */
#ifndef VELKA_CGETRESPONSECAPDU_H
#define VELKA_CGETRESPONSECAPDU_H

#include "CardModule/CClaInsCApdu.h"

// GET RESPONSE 00 C0 00 00 with the given Ne.
class CGetResponseCApdu : public CClaInsCApdu
{
public:
    explicit CGetResponseCApdu(uint32_t ne) : CClaInsCApdu(0x00, 0xC0), m_ne(ne) {}

    using ICommandApdu::getNe;
    uint32_t getNe() const override { return m_ne; }

private:
    uint32_t m_ne;
};

#endif
