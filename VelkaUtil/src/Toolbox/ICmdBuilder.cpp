/*
 * Builds command objects by forwarding the header bytes, lengths and data to a matching
 * CAPDUCommand constructor. The overloads keep no state, so calls need no order.
 */
#include "Toolbox/ICmdBuilder.h"

ICmdBuilder::~ICmdBuilder() {}

CAPDUCommand ICmdBuilder::Create(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2)
{
    return CAPDUCommand(cla, ins, p1, p2);
}

// Callers pass lengths as unsigned short, so a larger value wraps before it gets here: 65536
// arrives as 0.
CAPDUCommand ICmdBuilder::Create(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                                 unsigned short le)
{
    // The cast and the flag select the constructor that takes an expected length; false is the
    // only difference from CreateEx, which passes true.
    return CAPDUCommand(cla, ins, p1, p2, static_cast<unsigned int>(le), false);
}

CAPDUCommand ICmdBuilder::CreateEx(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                                   unsigned short le)
{
    return CAPDUCommand(cla, ins, p1, p2, static_cast<unsigned int>(le), true);
}

CAPDUCommand ICmdBuilder::Create(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                                 unsigned short lc, unsigned char* data)
{
    // The length and pointer are passed on unchecked, so lc must match the bytes available at
    // data.
    return CAPDUCommand(cla, ins, p1, p2, static_cast<unsigned int>(lc), data);
}

CAPDUCommand ICmdBuilder::Create(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                                 unsigned short lc, unsigned char* data, unsigned short le)
{
    return CAPDUCommand(cla, ins, p1, p2, static_cast<unsigned int>(lc), data, static_cast<unsigned int>(le));
}

CAPDUCommand ICmdBuilder::Create(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                                 unsigned short lc, unsigned char* data, unsigned short le,
                                 bool forceExtended)
{
    // Here the caller decides the flag that the shorter overload above leaves to the constructor.
    return CAPDUCommand(cla, ins, p1, p2, static_cast<unsigned int>(lc), data, static_cast<unsigned int>(le),
                        forceExtended);
}
