/*
 * Builds three card commands straight from the caller's byte blocks. Each method joins the default
 * class, its own instruction byte and the caller's P1 and P2, then passes the command through
 * named() to attach its label.
 */
#include "CSv22CmdBuilder.h"

#include "Toolbox/CAPDUCommand.h"

CSv22CmdBuilder::CSv22CmdBuilder() {}

CSv22CmdBuilder::~CSv22CmdBuilder() {}

CAPDUCommand CSv22CmdBuilder::ChangeReferenceData(unsigned char p1, unsigned char p2, unsigned char* data,
                                                  unsigned int count)
{
    // A null block forces the length to 0 whatever count says, so the command never claims bytes
    // that have no source.
    return named(CAPDUCommand(GetDefaultClassId(), 0x24, p1, p2, data != nullptr ? count : 0, data),
                 "CHANGE REFERENCE DATA");
}

CAPDUCommand CSv22CmdBuilder::PerformSecurityOperation(unsigned char p1, unsigned char p2,
                                                       const unsigned char* data, unsigned int count)
{
    // The cast only fits the constructor's parameter; nothing here writes to the block.
    return named(CAPDUCommand(GetDefaultClassId(), 0x2A, p1, p2, data != nullptr ? count : 0,
                              const_cast<unsigned char*>(data)),
                 "PERFORM SECURITY OPERATION");
}

CAPDUCommand CSv22CmdBuilder::PutKeyRecord(unsigned char p1, unsigned char p2, const unsigned char* data,
                                           unsigned int count)
{
    return named(CAPDUCommand(GetDefaultClassId(), 0xD8, p1, p2, data != nullptr ? count : 0,
                              const_cast<unsigned char*>(data)),
                 "PUT KEY");
}
