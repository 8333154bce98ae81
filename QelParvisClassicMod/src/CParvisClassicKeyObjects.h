#ifndef VELKA_CPARVISCLASSICKEYOBJECTS_H
#define VELKA_CPARVISCLASSICKEYOBJECTS_H

#include "Toolbox/CBuffer.h"

class ICardModuleBase;

// The card's key BSOs: made by PUT DATA 01 6E (under the card's secure
// messaging when it runs it), removed by DELETE BSO.
class CParvisClassicKeyObjects
{
public:
    // The creation data in one command (split 0), or cut after split bytes:
    // the first link chained (class 10), the rest in the same secure
    // session. The data is a key: traced by header only, wiped by the caller.
    // lastSw (when given) gets the last status word the card answered.
    static unsigned int put(ICardModuleBase* module, const CBuffer& data, unsigned int split,
                            unsigned short* lastSw = nullptr);
    // DELETE BSO of the identifier; a BSO already gone counts as deleted.
    static unsigned int remove(ICardModuleBase* module, unsigned int bso);
};

#endif
