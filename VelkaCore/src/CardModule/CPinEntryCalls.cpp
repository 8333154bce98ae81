/*
 * Fills PIN descriptions and forwards PIN operations through a table of function pointers supplied
 * by the reader module. The two calls that return a typed PIN remember the buffer's capacity,
 * reset the length, make the call and then limit the length that came back. Unblocking returns no
 * PIN, so it only checks the entry and forwards.
 */
#include "CardModule/CPinEntryCalls.h"

#include <string.h>
#include <wchar.h>

#include "Toolbox/Win32Status.h"

namespace
{

// The reader module may write more than it was given room for; the typed
// length is kept within the buffer.
void clampLength(unsigned int& length, unsigned int capacity)
{
    if (length > capacity)
        length = capacity;
}

} // namespace

void CPinEntryCalls::describe(_PIN_DESCRIPTION& description, const wchar_t* name, unsigned int maxLength,
                              unsigned int minLength, unsigned int coding, const void* module,
                              unsigned char padChar)
{
    // Fields not set below stay zero, and so does the last character of the name, which the copy
    // never reaches.
    memset(&description, 0, sizeof(description));
    // wcsncpy adds no terminator when it fills its limit, so the limit is one less than the array
    // and a longer name is cut but still terminated.
    if (name != nullptr)
        wcsncpy(description.name, name, sizeof(description.name) / sizeof(description.name[0]) - 1);
    description.maxLength = maxLength;
    description.minLength = minLength;
    description.coding = coding;
    // The record carries the module pointer as a 64-bit integer, whatever the pointer size of the
    // platform.
    description.module = reinterpret_cast<uint64_t>(module);
    description.padChar = padChar;
}

unsigned int CPinEntryCalls::authenticatePIN(const _SPECIFICREADERMETHOD* methods,
                                             _PIN_DESCRIPTION& description, unsigned char* pin,
                                             unsigned int& pinLength, IReader* reader, CAPDUCommand& command,
                                             CAPDUResponse& status)
{
    // Read before pinLength is reset. A null pin counts as capacity 0, so the length returned is
    // then 0 whatever the reader module reports.
    const unsigned int capacity = pin != nullptr ? pinLength : 0;
    // Reset ahead of the table check, so that a cancel for a missing entry also returns length 0.
    pinLength = 0;
    if (methods == nullptr || methods->authenticatePIN == nullptr)
        return ERROR_CANCELLED;
    const unsigned int result =
        methods->authenticatePIN(&description, pin, &pinLength, reader, &command, &status);
    // Applied whatever the result is: with a capacity of 8 and a reported length of 12, the caller
    // gets 8.
    clampLength(pinLength, capacity);
    return result;
}

unsigned int CPinEntryCalls::changePIN(const _SPECIFICREADERMETHOD* methods, _PIN_DESCRIPTION& oldDescription,
                                       _PIN_DESCRIPTION& newDescription, unsigned char* pin,
                                       unsigned int& pinLength, IReader* reader, CAPDUCommand& command,
                                       CAPDUResponse& status)
{
    const unsigned int capacity = pin != nullptr ? pinLength : 0;
    pinLength = 0;
    if (methods == nullptr || methods->changePIN == nullptr)
        return ERROR_CANCELLED;
    const unsigned int result =
        methods->changePIN(&oldDescription, &newDescription, pin, &pinLength, reader, &command, &status);
    clampLength(pinLength, capacity);
    return result;
}

unsigned int CPinEntryCalls::unblockPIN(const _SPECIFICREADERMETHOD* methods, _PIN_DESCRIPTION& description,
                                        CAPDUCommand& command, IReader* reader, CAPDUResponse& response,
                                        CAPDUResponse& status)
{
    if (methods == nullptr || methods->unblockPIN == nullptr)
        return ERROR_CANCELLED;
    // No PIN buffer is handed over, hence the null second argument and no length to limit.
    return methods->unblockPIN(&description, nullptr, &command, reader, &response, &status);
}
