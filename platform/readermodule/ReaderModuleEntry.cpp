// A PIN-entry reader module for readers without a PIN pad of their own: the
// card module has built the command with the PIN in it, the reader module
// only sends it.
//
// For tests the environment can stand in for the person at a PIN pad:
// VELKA_READER_SCRIPT=cancel cancels every entry (1223, nothing sent), and
// VELKA_READER_SCRIPT=type:<pin> types <pin> over the start of the PIN
// block (the current PIN's on a change, the new PIN's on an unblock) and
// hands it back as typed.
#include <stdlib.h>
#include <string.h>

#include "CardModuleTypes.h"
#include "IReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

namespace
{

const char kScript[] = "VELKA_READER_SCRIPT";
const char kCancel[] = "cancel";
const char kType[] = "type:";
// Header and length byte before a short command's data.
const int kDataOffset = 5;
const int kPinBlock = 8;

const char* script()
{
    const char* value = getenv(kScript);
    return value != nullptr ? value : "";
}

bool cancels()
{
    return strcmp(script(), kCancel) == 0;
}

// The PIN to type, null when none is scripted.
const char* typedPin()
{
    const char* value = script();
    return strncmp(value, kType, sizeof(kType) - 1) == 0 ? value + sizeof(kType) - 1 : nullptr;
}

unsigned int send(IReader* reader, CAPDUCommand* command, CAPDUResponse* status)
{
    if (reader == nullptr || command == nullptr || status == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    // Protected: the command carries a PIN, so it is traced by header only.
    return reader->transmitAPDU(*command, *status, true, true);
}

// Types the scripted PIN into a copy of the command at the block's offset
// and sends that; the PIN goes back to the caller when it left room.
unsigned int typeAndSend(IReader* reader, CAPDUCommand* command, CAPDUResponse* status, int block,
                         unsigned char* pin, unsigned int* pinLength)
{
    const char* typed = typedPin();
    if (typed == nullptr || command == nullptr)
        return send(reader, command, status);
    const int length = static_cast<int>(strlen(typed));
    const int at = kDataOffset + block * kPinBlock;
    if (length > kPinBlock || command->GetLength() < at + kPinBlock)
        return SCARD_E_INVALID_PARAMETER;
    CAPDUCommand withPin(*command);
    memcpy(withPin.GetLPBYTE() + at, typed, static_cast<size_t>(length));
    const unsigned int result = send(reader, &withPin, status);
    if (pin != nullptr && pinLength != nullptr)
    {
        memcpy(pin, typed, static_cast<size_t>(length));
        *pinLength = static_cast<unsigned int>(length);
    }
    return result;
}

} // namespace

extern "C" __attribute__((visibility("default"))) unsigned int
authenticatePIN(void*, unsigned char* pin, unsigned int* pinLength, IReader* reader, CAPDUCommand* command,
                CAPDUResponse* status)
{
    if (cancels())
        return ERROR_CANCELLED;
    return typeAndSend(reader, command, status, 0, pin, pinLength);
}

extern "C" __attribute__((visibility("default"))) unsigned int changePIN(void*, void*, unsigned char*,
                                                                         unsigned int*, IReader* reader,
                                                                         CAPDUCommand* command,
                                                                         CAPDUResponse* status)
{
    if (cancels())
        return ERROR_CANCELLED;
    return typeAndSend(reader, command, status, 0, nullptr, nullptr);
}

extern "C" __attribute__((visibility("default"))) unsigned int
unblockPIN(void*, void*, CAPDUCommand* command, IReader* reader, CAPDUResponse*, CAPDUResponse* status)
{
    if (cancels())
        return ERROR_CANCELLED;
    // With the PUK in front (16 bytes) the new PIN is the second block.
    const int block = command != nullptr && command->GetLength() >= kDataOffset + 2 * kPinBlock ? 1 : 0;
    return typeAndSend(reader, command, status, block, nullptr, nullptr);
}
