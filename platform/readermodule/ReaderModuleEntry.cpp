// A PIN-entry reader module for readers without a PIN pad of their own: the
// card module has built the command with the PIN in it, the reader module
// only sends it.
//
// For tests the environment can stand in for the person at a PIN pad:
// VELKA_READER_SCRIPT=cancel cancels every entry (1223, nothing sent), and
// VELKA_READER_SCRIPT=type:<pin>[,<second>] types <pin> into the command
// data at the PIN offset of the request record (its field at byte 1024)
// and hands it back as typed; a change types <second> at the second
// record's offset as well.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "CardModuleTypes.h"
#include "IReader.h"
#include "PinDescription.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

namespace
{

const char kScript[] = "VELKA_READER_SCRIPT";
const char kCancel[] = "cancel";
const char kType[] = "type:";
const char kSecond = ',';
// Header and length byte before a short command's data.
const unsigned int kDataOffset = 5;

const char* script()
{
    const char* value = getenv(kScript);
    return value != nullptr ? value : "";
}

bool cancels()
{
    return strcmp(script(), kCancel) == 0;
}

// The scripted PINs: first and second; typed is false when none is scripted.
struct Typing
{
    bool typed = false;
    std::string first;
    std::string second;
};

Typing scripted()
{
    Typing typing;
    const char* value = script();
    if (strncmp(value, kType, sizeof(kType) - 1) != 0)
        return typing;
    typing.typed = true;
    typing.first = value + sizeof(kType) - 1;
    const std::string::size_type comma = typing.first.find(kSecond);
    if (comma != std::string::npos)
    {
        typing.second = typing.first.substr(comma + 1);
        typing.first.resize(comma);
    }
    return typing;
}

unsigned int pinOffset(const void* record)
{
    return record != nullptr ? static_cast<const _PIN_DESCRIPTION*>(record)->newPinMaxLength : 0;
}

// Writes the PIN at the offset of the command data; false when it does not fit.
bool typeInto(CAPDUCommand& command, unsigned int offset, const std::string& pin)
{
    const unsigned long long end = static_cast<unsigned long long>(kDataOffset) + offset + pin.size();
    if (command.GetLength() < 0 || end > static_cast<unsigned long long>(command.GetLength()))
        return false;
    memcpy(command.GetLPBYTE() + kDataOffset + offset, pin.data(), pin.size());
    return true;
}

void wipe(std::string& text)
{
    if (!text.empty())
        CUtils::SecureZeroMemory(&text[0], static_cast<unsigned long>(text.size()));
    text.clear();
}

unsigned int send(IReader* reader, CAPDUCommand* command, CAPDUResponse* status)
{
    if (reader == nullptr || command == nullptr || status == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    // Protected: the command carries a PIN, so it is traced by header only.
    return reader->transmitAPDU(*command, *status, true, true);
}

// Types the scripted PINs into a copy of the command at the records'
// offsets and sends that; the first PIN goes back to the caller when it
// left room. The copy and the scripted PINs are wiped on every path.
unsigned int typeAndSend(IReader* reader, CAPDUCommand* command, CAPDUResponse* status, const void* record,
                         const void* secondRecord, unsigned char* pin, unsigned int* pinLength)
{
    Typing typing = scripted();
    if (!typing.typed || command == nullptr)
        return send(reader, command, status);
    CAPDUCommand withPin(*command);
    unsigned int result = SCARD_E_INVALID_PARAMETER;
    const bool fits = typeInto(withPin, pinOffset(record), typing.first) &&
                      (secondRecord == nullptr || typing.second.empty() ||
                       typeInto(withPin, pinOffset(secondRecord), typing.second));
    if (fits)
        result = send(reader, &withPin, status);
    if (fits && pin != nullptr && pinLength != nullptr)
    {
        memcpy(pin, typing.first.data(), typing.first.size());
        *pinLength = static_cast<unsigned int>(typing.first.size());
    }
    if (withPin.GetLength() > 0)
        CUtils::SecureZeroMemory(withPin.GetLPBYTE(), static_cast<unsigned long>(withPin.GetLength()));
    wipe(typing.first);
    wipe(typing.second);
    return result;
}

} // namespace

extern "C" __attribute__((visibility("default"))) unsigned int
authenticatePIN(void* record, unsigned char* pin, unsigned int* pinLength, IReader* reader,
                CAPDUCommand* command, CAPDUResponse* status)
{
    if (cancels())
        return ERROR_CANCELLED;
    return typeAndSend(reader, command, status, record, nullptr, pin, pinLength);
}

extern "C" __attribute__((visibility("default"))) unsigned int
changePIN(void* record, void* secondRecord, unsigned char*, unsigned int*, IReader* reader,
          CAPDUCommand* command, CAPDUResponse* status)
{
    if (cancels())
        return ERROR_CANCELLED;
    return typeAndSend(reader, command, status, record, secondRecord, nullptr, nullptr);
}

extern "C" __attribute__((visibility("default"))) unsigned int
unblockPIN(void* record, void*, CAPDUCommand* command, IReader* reader, CAPDUResponse*, CAPDUResponse* status)
{
    if (cancels())
        return ERROR_CANCELLED;
    return typeAndSend(reader, command, status, record, nullptr, nullptr, nullptr);
}
