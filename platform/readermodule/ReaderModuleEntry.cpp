// A PIN-entry reader module for readers without a PIN pad of their own: the
// card module has built the command with the PIN in it, the reader module
// only sends it.
//
// For tests the environment can stand in for the person at a PIN pad:
// VELKA_READER_SCRIPT=cancel cancels every entry (1223, nothing sent), and
// VELKA_READER_SCRIPT=type:<pin> types <pin> into the prepared command at
// the offset the PIN request record gives (on an unblock whose record says
// 0 and whose command holds two blocks, over the second: the new PIN's) and
// hands it back as typed. A PIN change types type:<current>,<new> at the
// offsets of its two records (type:<new> alone: the new PIN only) and
// hands the new PIN back.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "CardModuleTypes.h"
#include "IReader.h"
#include "PinDescription.h"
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
const unsigned int kDataOffset = 5;
const unsigned int kPinBlock = 8;

const char* script()
{
    const char* value = getenv(kScript);
    return value != nullptr ? value : "";
}

bool cancels()
{
    return strcmp(script(), kCancel) == 0;
}

// The PINs to type: none when nothing is scripted; a change may script two.
bool typedPins(std::string& first, std::string& second)
{
    const char* value = script();
    if (strncmp(value, kType, sizeof(kType) - 1) != 0)
        return false;
    const std::string pins(value + sizeof(kType) - 1);
    const size_t comma = pins.find(',');
    first = pins.substr(0, comma);
    second = comma == std::string::npos ? std::string() : pins.substr(comma + 1);
    return true;
}

unsigned int send(IReader* reader, CAPDUCommand* command, CAPDUResponse* status)
{
    if (reader == nullptr || command == nullptr || status == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    // Protected: the command carries a PIN, so it is traced by header only.
    return reader->transmitAPDU(*command, *status, true, true);
}

// The offset of a record's PIN in the command's data.
unsigned int offsetOf(const void* record)
{
    return record != nullptr ? static_cast<const _PIN_DESCRIPTION*>(record)->newPinMaxLength : 0;
}

// Writes the PIN over the command's data at the offset; false when it does
// not fit there.
bool type(CAPDUCommand& command, unsigned int offset, const std::string& pin)
{
    const unsigned int at = kDataOffset + offset;
    if (pin.empty())
        return true;
    if (static_cast<unsigned int>(command.GetLength()) < at + pin.size())
        return false;
    memcpy(command.GetLPBYTE() + at, pin.data(), pin.size());
    return true;
}

// Hands the typed PIN back when the caller left room.
void handBack(const std::string& typed, unsigned char* pin, unsigned int* pinLength)
{
    if (pin == nullptr || pinLength == nullptr || typed.empty())
        return;
    memcpy(pin, typed.data(), typed.size());
    *pinLength = static_cast<unsigned int>(typed.size());
}

// Types one scripted PIN at the offset and sends the command.
unsigned int typeAndSend(IReader* reader, CAPDUCommand* command, CAPDUResponse* status, unsigned int offset,
                         unsigned char* pin, unsigned int* pinLength)
{
    std::string typed;
    std::string unused;
    if (!typedPins(typed, unused) || command == nullptr)
        return send(reader, command, status);
    CAPDUCommand withPin(*command);
    if (typed.size() > kPinBlock || !type(withPin, offset, typed))
        return SCARD_E_INVALID_PARAMETER;
    const unsigned int result = send(reader, &withPin, status);
    memset(withPin.GetLPBYTE(), 0, static_cast<size_t>(withPin.GetLength()));
    handBack(typed, pin, pinLength);
    return result;
}

} // namespace

extern "C" __attribute__((visibility("default"))) unsigned int
authenticatePIN(void* record, unsigned char* pin, unsigned int* pinLength, IReader* reader,
                CAPDUCommand* command, CAPDUResponse* status)
{
    if (cancels())
        return ERROR_CANCELLED;
    return typeAndSend(reader, command, status, offsetOf(record), pin, pinLength);
}

extern "C" __attribute__((visibility("default"))) unsigned int
changePIN(void* currentRecord, void* newRecord, unsigned char* pin, unsigned int* pinLength, IReader* reader,
          CAPDUCommand* command, CAPDUResponse* status)
{
    if (cancels())
        return ERROR_CANCELLED;
    std::string current;
    std::string fresh;
    if (!typedPins(current, fresh) || command == nullptr)
        return send(reader, command, status);
    if (fresh.empty())
        std::swap(current, fresh);
    CAPDUCommand withPins(*command);
    if (current.size() > kPinBlock || fresh.size() > kPinBlock ||
        !type(withPins, offsetOf(currentRecord), current) || !type(withPins, offsetOf(newRecord), fresh))
        return SCARD_E_INVALID_PARAMETER;
    const unsigned int result = send(reader, &withPins, status);
    memset(withPins.GetLPBYTE(), 0, static_cast<size_t>(withPins.GetLength()));
    handBack(fresh, pin, pinLength);
    return result;
}

extern "C" __attribute__((visibility("default"))) unsigned int
unblockPIN(void* record, void*, CAPDUCommand* command, IReader* reader, CAPDUResponse*, CAPDUResponse* status)
{
    if (cancels())
        return ERROR_CANCELLED;
    unsigned int offset = offsetOf(record);
    // With the PUK in front (16 bytes) the new PIN is the second block.
    if (offset == 0 && command != nullptr &&
        static_cast<unsigned int>(command->GetLength()) >= kDataOffset + 2 * kPinBlock)
        offset = kPinBlock;
    return typeAndSend(reader, command, status, offset, nullptr, nullptr);
}
