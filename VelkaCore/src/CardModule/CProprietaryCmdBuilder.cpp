/*
 * Builds card commands by fixing the instruction byte and placing the arguments in P1, P2, the
 * expected length or the data field. Each command takes its class byte from GetDefaultClassId and
 * is labelled through named. Nothing is sent from here: the caller gets the finished command by
 * value. Commands that carry data from hexadecimal text share withHexData, so the conversion is
 * done in one place.
 */
#include "CardModule/CProprietaryCmdBuilder.h"

#include "Toolbox/CAPDUCommand.h"

// The base is given class byte 0x00.
CProprietaryCmdBuilder::CProprietaryCmdBuilder() : CISOCmdBuilder(0x00) {}

CProprietaryCmdBuilder::~CProprietaryCmdBuilder() {}

CAPDUCommand CProprietaryCmdBuilder::withHexData(unsigned char ins, unsigned char p1, unsigned char p2,
                                                 const CString& hex, const char* name)
{
    // A named local, because the count and the byte pointer passed below must both stay valid
    // while the command is constructed.
    HexData data(hex);
    return named(CAPDUCommand(GetDefaultClassId(), ins, p1, p2, data.count(), data.bytes()), name);
}

CAPDUCommand CProprietaryCmdBuilder::InvalidatePin(unsigned char reference)
{
    return named(CAPDUCommand(GetDefaultClassId(), 0x2E, 0x00, reference), "INVALIDATE PIN");
}

CAPDUCommand CProprietaryCmdBuilder::GetFileList(unsigned short length)
{
    return named(CAPDUCommand(GetDefaultClassId(), 0x34, 0x00, 0x00, length, false), "GET FILE LIST");
}

CAPDUCommand CProprietaryCmdBuilder::ResizeBinary(unsigned short size)
{
    // The 16-bit size travels in P1 and P2, high byte first: 0x0123 gives P1 0x01 and P2 0x23. The
    // command has neither data nor an expected length.
    return named(CAPDUCommand(GetDefaultClassId(), 0xD4, static_cast<unsigned char>(size >> 8),
                              static_cast<unsigned char>(size & 0xFF)),
                 "RESIZE BINARY");
}

CAPDUCommand CProprietaryCmdBuilder::DeleteRecord(unsigned char record)
{
    // The record number goes in P1; P2 is fixed.
    return named(CAPDUCommand(GetDefaultClassId(), 0x32, record, 0x04), "DELETE RECORD");
}

CAPDUCommand CProprietaryCmdBuilder::ReadComponent(unsigned char p1, unsigned char p2, CString,
                                                   unsigned short length)
{
    // Same constructor form as UpdateComponent, so length is the number of bytes expected back.
    return named(CAPDUCommand(GetDefaultClassId(), 0xB4, p1, p2, length, false), "READ COMPONENT");
}

CAPDUCommand CProprietaryCmdBuilder::UpdateComponent(unsigned char p1, unsigned char p2,
                                                     unsigned short length)
{
    return named(CAPDUCommand(GetDefaultClassId(), 0xD8, p1, p2, length, false), "UPDATE COMPONENT");
}

CAPDUCommand CProprietaryCmdBuilder::ChangeReferenceData(unsigned char p1, unsigned char p2, CString hex)
{
    // The text must hold the complete data field, since nothing is added to it here.
    return withHexData(0x24, p1, p2, hex, "CHANGE REFERENCE DATA");
}

CAPDUCommand CProprietaryCmdBuilder::ManageSecurityEnvironment(unsigned char p1, unsigned char p2,
                                                               CString hex)
{
    return withHexData(0x22, p1, p2, hex, "MANAGE SECURITY ENVIRONMENT");
}

CAPDUCommand CProprietaryCmdBuilder::PerformSecurityOperation(unsigned char p1, unsigned char p2, CString hex)
{
    return withHexData(0x2A, p1, p2, hex, "PERFORM SECURITY OPERATION");
}
