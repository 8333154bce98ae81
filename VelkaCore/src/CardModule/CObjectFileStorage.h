#ifndef VELKA_COBJECTFILESTORAGE_H
#define VELKA_COBJECTFILESTORAGE_H

#include "CardModuleTypes.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"

class ICardModuleBase;

// The EF steps of card modules whose objects are an attribute EF beside a
// value EF: no half-written EF stays behind, and a whole EF comes back in
// one buffer.
class CObjectFileStorage
{
public:
    static constexpr FILETYPE TRANSPARENT_FILE = 0;

    // Creates the EF in the current DF, then selects it and writes the data
    // (nothing when empty). A failed selection or write deletes the EF again.
    static unsigned int createAndWrite(ICardModuleBase* module, FILETYPE type, unsigned int fid,
                                       unsigned int size, const CString& access, const CBuffer& data);
    // The whole EF of the current DF (or the card cache) into out; the
    // working copy is wiped.
    static unsigned int readWhole(ICardModuleBase* module, unsigned int fid, CBuffer& out);
};

#endif
