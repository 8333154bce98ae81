#ifndef VELKA_CSV22CMDBUILDER_H
#define VELKA_CSV22CMDBUILDER_H

#include "CardModule/CProprietaryCmdBuilder.h"

// The Sorvan 2.2 command builder: the family's proprietary commands, and
// CHANGE REFERENCE DATA, PERFORM SECURITY OPERATION and PUT KEY from byte
// blocks, so that PINs, key components and cipher data never pass through
// hexadecimal text.
class CSv22CmdBuilder : public CProprietaryCmdBuilder
{
public:
    CSv22CmdBuilder();
    ~CSv22CmdBuilder() override;

    using CProprietaryCmdBuilder::ChangeReferenceData;
    CAPDUCommand ChangeReferenceData(unsigned char p1, unsigned char p2, unsigned char* data,
                                     unsigned int count);
    using CProprietaryCmdBuilder::PerformSecurityOperation;
    CAPDUCommand PerformSecurityOperation(unsigned char p1, unsigned char p2, const unsigned char* data,
                                          unsigned int count);
    CAPDUCommand PutKeyRecord(unsigned char p1, unsigned char p2, const unsigned char* data,
                              unsigned int count);
};

#endif
