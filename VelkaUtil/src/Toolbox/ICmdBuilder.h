/*
 * Declares static factories that build a CAPDUCommand from the header bytes and, depending on the
 * overload, a data field, an expected response length or both.
 */
#ifndef VELKA_ICMDBUILDER_H
#define VELKA_ICMDBUILDER_H

#include "Toolbox/CAPDUCommand.h"

// Base of the APDU factories; the Create functions build from explicit bytes.
class ICmdBuilder
{
public:
    virtual ~ICmdBuilder();

    static CAPDUCommand Create(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2);
    static CAPDUCommand Create(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                               unsigned short le);
    // Takes the same parameters as the overload above, so it needs a name of its own; the argument
    // list could not tell the two apart.
    static CAPDUCommand CreateEx(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                                 unsigned short le);
    // lc is the byte count at data; the pointer carries no size of its own.
    static CAPDUCommand Create(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                               unsigned short lc, unsigned char* data);
    static CAPDUCommand Create(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                               unsigned short lc, unsigned char* data, unsigned short le);
    static CAPDUCommand Create(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                               unsigned short lc, unsigned char* data, unsigned short le, bool forceExtended);
};

#endif
