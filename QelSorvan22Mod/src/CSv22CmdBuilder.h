#ifndef VELKA_CSV22CMDBUILDER_H
#define VELKA_CSV22CMDBUILDER_H

#include "CardModule/CProprietaryCmdBuilder.h"

// The Sorvan 2.2 command builder: the family's proprietary commands, and
// CHANGE REFERENCE DATA from a byte block, which the PIN change uses so the
// PINs never pass through hexadecimal text.
class CSv22CmdBuilder : public CProprietaryCmdBuilder
{
public:
    CSv22CmdBuilder();
    ~CSv22CmdBuilder() override;

    using CProprietaryCmdBuilder::ChangeReferenceData;
    CAPDUCommand ChangeReferenceData(unsigned char p1, unsigned char p2, unsigned char* data,
                                     unsigned int count);
};

#endif
