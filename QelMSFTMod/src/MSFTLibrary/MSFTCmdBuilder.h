#ifndef VELKA_MSFTCMDBUILDER_H
#define VELKA_MSFTCMDBUILDER_H

#include "PIVLibrary/PIVCmdBuilder.h"
#include "Toolbox/CString.h"

#include <cstdint>

// The PIV builder with the minidriver card's own commands: containers and
// files created by the card, files read and written by short identifier,
// and the short form of GENERAL AUTHENTICATE (callers chain what exceeds
// 255 bytes). The PIV builder's commands stay as they are.
class MSFTCmdBuilder : public PIVCmdBuilder
{
public:
    MSFTCmdBuilder();
    ~MSFTCmdBuilder() override;

    using CISOCmdBuilder::CreateFile;
    using CISOCmdBuilder::GetData;
    using PIVCmdBuilder::DeleteFile;
    using PIVCmdBuilder::GeneralAuthenticateCommand;

    // Extended Le always: 0 asks for the whole file.
    CAPDUCommand ReadBinaryEx(unsigned char p1, unsigned char p2, unsigned short le);
    CAPDUCommand UpdateBinaryEx(unsigned char p1, CString data);
    CAPDUCommand DeleteFile();
    CAPDUCommand DeleteData();
    // Short unless the data reaches 256 bytes; case 1 without data.
    CAPDUCommand GeneralAuthenticateCommand(unsigned char p1, unsigned char p2, CString data,
                                            unsigned short le);
    CAPDUCommand AuthenticateChallenge(unsigned char p1, unsigned char p2, const unsigned char* block);
    CAPDUCommand CreateKeyContainer(unsigned char keyReference);
    CAPDUCommand CreateContainer(unsigned int tag, unsigned short size, unsigned char ac1, unsigned char ac2,
                                 unsigned char ac3, unsigned char ac4);
    CAPDUCommand GetData(unsigned int tag);
    CAPDUCommand CreateFile(unsigned char sfi, unsigned short size, unsigned char ac1, unsigned char ac2,
                            unsigned char ac3, unsigned char ac4);
};

#endif
