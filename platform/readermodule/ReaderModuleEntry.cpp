// A PIN-entry reader module for readers without a PIN pad of their own: the
// card module has built the command with the PIN in it, the reader module
// only sends it.
#include "CardModuleTypes.h"
#include "IReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"

namespace
{

unsigned int send(IReader* reader, CAPDUCommand* command, CAPDUResponse* status)
{
    if (reader == nullptr || command == nullptr || status == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    // Protected: the command carries a PIN, so it is traced by header only.
    return reader->transmitAPDU(*command, *status, true, true);
}

} // namespace

extern "C" __attribute__((visibility("default"))) unsigned int authenticatePIN(void*, unsigned char*,
                                                                               unsigned int*, IReader* reader,
                                                                               CAPDUCommand* command,
                                                                               CAPDUResponse* status)
{
    return send(reader, command, status);
}

extern "C" __attribute__((visibility("default"))) unsigned int changePIN(void*, void*, unsigned char*,
                                                                         unsigned int*, IReader* reader,
                                                                         CAPDUCommand* command,
                                                                         CAPDUResponse* status)
{
    return send(reader, command, status);
}

extern "C" __attribute__((visibility("default"))) unsigned int
unblockPIN(void*, void*, CAPDUCommand* command, IReader* reader, CAPDUResponse*, CAPDUResponse* status)
{
    return send(reader, command, status);
}
