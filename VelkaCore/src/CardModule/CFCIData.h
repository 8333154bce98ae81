#ifndef VELKA_CFCIDATA_H
#define VELKA_CFCIDATA_H

#include "Toolbox/CBuffer.h"

// One element of a SELECT answer's template: a one-byte tag and its value.
class CFCIData
{
public:
    CFCIData(unsigned char tag, const unsigned char* value, int length);

    unsigned char getTag() const;
    int getLength() const;
    void getData(CBuffer& out) const;

private:
    unsigned char m_tag;
    CBuffer m_value;
};

#endif
