#ifndef VELKA_IAS_CSELECTBYNAMECAPDU_H
#define VELKA_IAS_CSELECTBYNAMECAPDU_H

#include "IASLibrary/CSelectCApdu.h"

#include <vector>

// SELECT of an application by its name (04 0C), no answer.
class CSelectByNameCApdu : public CSelectCApdu
{
public:
    CSelectByNameCApdu(const unsigned char* name, uint32_t length);

    uint32_t getNc() const override { return static_cast<uint32_t>(m_name.size()); }
    unsigned char* getCData(unsigned char* out) const override;

private:
    std::vector<unsigned char> m_name;
};

#endif
