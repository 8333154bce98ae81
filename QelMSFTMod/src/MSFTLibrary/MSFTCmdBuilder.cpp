/*
 * Builds the command APDUs the minidriver card adds to the PIV set. Each method packs its
 * arguments, numbers high byte first, into a small body and returns a finished CAPDUCommand;
 * nothing is sent here. Some commands take the class byte from GetDefaultClassId, so an earlier
 * SetDefaultClassId call decides it, while others fix it at 00 or 80. Most results pass through
 * named, which attaches a readable command name.
 */
#include "MSFTLibrary/MSFTCmdBuilder.h"

#include "Toolbox/CUtils.h"

namespace
{

// Class byte of the two creation commands below whose body carries a size and four access bytes.
const unsigned char CLA_PROPRIETARY = 0x80;

} // namespace

MSFTCmdBuilder::MSFTCmdBuilder() {}

MSFTCmdBuilder::~MSFTCmdBuilder() {}

CAPDUCommand MSFTCmdBuilder::ReadBinaryEx(unsigned char p1, unsigned char p2, unsigned short le)
{
    return named(CAPDUCommand(GetDefaultClassId(), 0xB0, p1, p2, le, true), "READ BINARY");
}

CAPDUCommand MSFTCmdBuilder::UpdateBinaryEx(unsigned char p1, CString text)
{
    // Class 00 whatever the builder's; extended from 256 bytes of data.
    HexData data(text);
    // P2 stays 0, so a write starts at the beginning and callers can't give an offset.
    return named(CAPDUCommand(0x00, 0xD6, p1, 0x00, data.count(), data.bytes()), "UPDATE BINARY");
}

CAPDUCommand MSFTCmdBuilder::DeleteFile()
{
    return named(CAPDUCommand(0x00, 0xE4, 0x00, 0x00, 0, false), "DELETE FILE");
}

CAPDUCommand MSFTCmdBuilder::DeleteData()
{
    return CAPDUCommand(0x00, 0xEE, 0x00, 0x00, 0, false);
}

CAPDUCommand MSFTCmdBuilder::GeneralAuthenticateCommand(unsigned char p1, unsigned char p2, CString text,
                                                        unsigned short le)
{
    HexData data(text);
    // Without data the le argument is dropped: the command then has neither a body nor an expected
    // length.
    if (data.empty())
        return named(CAPDUCommand(GetDefaultClassId(), 0x87, p1, p2), "GENERAL AUTHENTICATE");
    return named(CAPDUCommand(GetDefaultClassId(), 0x87, p1, p2, data.count(), data.bytes(), le),
                 "GENERAL AUTHENTICATE");
}

CAPDUCommand MSFTCmdBuilder::AuthenticateChallenge(unsigned char p1, unsigned char p2,
                                                   const unsigned char* block)
{
    // 7C 0A wraps 82 08 and the block: 0A is 10, the two bytes of the inner header plus the 8
    // copied below. The caller must supply 8 readable bytes.
    unsigned char body[12] = {0x7C, 0x0A, 0x82, 0x08};
    for (int i = 0; i < 8; ++i)
        body[4 + i] = block[i];
    CAPDUCommand command(GetDefaultClassId(), 0x87, p1, p2, sizeof(body), body);
    // Clear the local copy only after the command has been built from it.
    CUtils::SecureZeroMemory(body, sizeof(body));
    return named(command, "GENERAL AUTHENTICATE");
}

CAPDUCommand MSFTCmdBuilder::CreateKeyContainer(unsigned char keyReference)
{
    unsigned char body[7] = {keyReference, 0x02, 0x00, 0x02, 0x02, 0x02, 0x02};
    return named(CAPDUCommand(GetDefaultClassId(), 0xF2, 0x00, 0x01, sizeof(body), body),
                 "CREATE KEYCONTAINER");
}

CAPDUCommand MSFTCmdBuilder::CreateContainer(unsigned int tag, unsigned short size, unsigned char ac1,
                                             unsigned char ac2, unsigned char ac3, unsigned char ac4)
{
    unsigned char body[9] = {static_cast<unsigned char>(tag >> 16),
                             static_cast<unsigned char>(tag >> 8),
                             static_cast<unsigned char>(tag),
                             static_cast<unsigned char>(size >> 8),
                             static_cast<unsigned char>(size),
                             ac1,
                             ac2,
                             ac3,
                             ac4};
    return named(CAPDUCommand(CLA_PROPRIETARY, 0xF0, 0x00, 0x01, sizeof(body), body), "CREATE KEYCONTAINER");
}

CAPDUCommand MSFTCmdBuilder::GetData(unsigned int tag)
{
    // Only the low 24 bits of the tag are sent: 0x5FC105 gives 5C 03 5F C1 05.
    unsigned char body[5] = {0x5C, 0x03, static_cast<unsigned char>(tag >> 16),
                             static_cast<unsigned char>(tag >> 8), static_cast<unsigned char>(tag)};
    return CAPDUCommand(0x00, 0xCB, 0x3F, 0xFF, sizeof(body), body);
}

CAPDUCommand MSFTCmdBuilder::CreateFile(unsigned char sfi, unsigned short size, unsigned char ac1,
                                        unsigned char ac2, unsigned char ac3, unsigned char ac4)
{
    // The short identifier sits in the upper five bits: 1 becomes 0x08 and 0x1E becomes 0xF0. Bits
    // above the fifth are lost in the cast.
    unsigned char body[7] = {static_cast<unsigned char>(sfi << 3),
                             static_cast<unsigned char>(size >> 8),
                             static_cast<unsigned char>(size),
                             ac1,
                             ac2,
                             ac3,
                             ac4};
    return CAPDUCommand(CLA_PROPRIETARY, 0xE0, 0x00, 0x00, sizeof(body), body);
}
