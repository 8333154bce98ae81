/*
 * Builds three card commands by giving withHexData fixed instruction and parameter bytes, with the
 * data supplied by the caller as a hexadecimal string and the last argument naming the command.
 */
#include "CParvisClassicCmdBuilder.h"

#include "Toolbox/CAPDUCommand.h"

CParvisClassicCmdBuilder::CParvisClassicCmdBuilder() {}

CParvisClassicCmdBuilder::~CParvisClassicCmdBuilder() {}

CAPDUCommand CParvisClassicCmdBuilder::GenerateRSAKeyPair(const CString& parameters)
{
    return withHexData(0x46, 0x00, 0x00, parameters, "GENERATE KEY PAIR");
}

CAPDUCommand CParvisClassicCmdBuilder::DeleteBSO(const CString& reference)
{
    return withHexData(0xE4, 0x01, 0x6E, reference, "DELETE BSO");
}

CAPDUCommand CParvisClassicCmdBuilder::GiveRandom(const CString& random)
{
    return withHexData(0x86, 0x00, 0x00, random, "GIVE RANDOM");
}
