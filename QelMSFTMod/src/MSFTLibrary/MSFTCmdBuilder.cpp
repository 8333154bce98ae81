#include "MSFTLibrary/MSFTCmdBuilder.h"

#include "Toolbox/CUtils.h"

namespace
{

CAPDUCommand named(CAPDUCommand command, const char* name)
{
    command.SetCmdName(name);
    return command;
}

const unsigned char CLA_PROPRIETARY = 0x80;

} // namespace

MSFTCmdBuilder::MSFTCmdBuilder() {}

MSFTCmdBuilder::~MSFTCmdBuilder() {}

CAPDUCommand MSFTCmdBuilder::ReadBinaryEx(unsigned char p1, unsigned char p2, unsigned short le)
{
    return named(CAPDUCommand(GetDefaultClassId(), 0xB0, p1, p2, le, true), "READ BINARY");
}

CAPDUCommand MSFTCmdBuilder::UpdateBinaryEx(unsigned char p1, CString data)
{
    // The ISO form with class 00; its length form follows the data.
    const unsigned char cla = GetDefaultClassId();
    SetDefaultClassId(0x00);
    CAPDUCommand command = CISOCmdBuilder::UpdateBinary(p1, 0x00, data);
    SetDefaultClassId(cla);
    return command;
}

CAPDUCommand MSFTCmdBuilder::DeleteFile()
{
    return named(CAPDUCommand(0x00, 0xE4, 0x00, 0x00, 0, false), "DELETE FILE");
}

CAPDUCommand MSFTCmdBuilder::DeleteData()
{
    return CAPDUCommand(0x00, 0xEE, 0x00, 0x00, 0, false);
}

CAPDUCommand MSFTCmdBuilder::GeneralAuthenticateCommand(unsigned char p1, unsigned char p2, CString data,
                                                        unsigned short le)
{
    // The PIV case-3 form parses the text; the bytes move into the short case 4.
    CAPDUCommand parsed = PIVCmdBuilder::GeneralAuthenticateCommand(p1, p2, data);
    if (parsed.GetCase() != 3)
        return parsed;
    return named(CAPDUCommand(GetDefaultClassId(), 0x87, p1, p2, parsed.GetLc(), parsed.GetData(), le),
                 "GENERAL AUTHENTICATE");
}

CAPDUCommand MSFTCmdBuilder::AuthenticateChallenge(unsigned char p1, unsigned char p2,
                                                   const unsigned char* block)
{
    unsigned char body[12] = {0x7C, 0x0A, 0x82, 0x08};
    for (int i = 0; i < 8; ++i)
        body[4 + i] = block[i];
    CAPDUCommand command(GetDefaultClassId(), 0x87, p1, p2, sizeof(body), body);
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
    unsigned char body[5] = {0x5C, 0x03, static_cast<unsigned char>(tag >> 16),
                             static_cast<unsigned char>(tag >> 8), static_cast<unsigned char>(tag)};
    return CAPDUCommand(0x00, 0xCB, 0x3F, 0xFF, sizeof(body), body);
}

CAPDUCommand MSFTCmdBuilder::CreateFile(unsigned char sfi, unsigned short size, unsigned char ac1,
                                        unsigned char ac2, unsigned char ac3, unsigned char ac4)
{
    unsigned char body[7] = {static_cast<unsigned char>(sfi << 3),
                             static_cast<unsigned char>(size >> 8),
                             static_cast<unsigned char>(size),
                             ac1,
                             ac2,
                             ac3,
                             ac4};
    return CAPDUCommand(CLA_PROPRIETARY, 0xE0, 0x00, 0x00, sizeof(body), body);
}
