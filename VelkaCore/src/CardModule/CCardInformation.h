#ifndef VELKA_CCARDINFORMATION_H
#define VELKA_CCARDINFORMATION_H

#include "Toolbox/CString.h"

class CBuffer;

// The card model name for the token's model field, from the chip and
// operating-system identifiers of the card's CPLC data.
class CCardInformation
{
public:
    CCardInformation();
    virtual ~CCardInformation();

    // The cplc is the GET DATA 9F7F answer as stored (tag and length byte
    // first); "Unknown" when it is too short or no known model matches.
    CString getCardType(CBuffer& cplc);
};

#endif
