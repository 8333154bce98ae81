#include "CSv22CmdBuilder.h"

#include "Toolbox/CAPDUCommand.h"

CSv22CmdBuilder::CSv22CmdBuilder() {}

CSv22CmdBuilder::~CSv22CmdBuilder() {}

CAPDUCommand CSv22CmdBuilder::ChangeReferenceData(unsigned char p1, unsigned char p2, unsigned char* data,
                                                  unsigned int count)
{
    return named(CAPDUCommand(GetDefaultClassId(), 0x24, p1, p2, data != nullptr ? count : 0, data),
                 "CHANGE REFERENCE DATA");
}
