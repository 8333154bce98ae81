#ifndef VELKA_CPINENTRYCALLS_H
#define VELKA_CPINENTRYCALLS_H

#include "CardModuleTypes.h"
#include "PinDescription.h"

class CAPDUCommand;
class CAPDUResponse;
class IReader;

// The calls a card module makes into the PIN-entry reader module the token
// bound: the prepared command goes with the PIN description, and on 0 the
// card's status word is in status. A missing entry (no reader module, or
// one without that export) is never called and reads as a cancel (1223).
class CPinEntryCalls
{
public:
    // A zeroed record with the fields every caller fills.
    static void describe(_PIN_DESCRIPTION& description, const wchar_t* name, unsigned int maxLength,
                         unsigned int minLength, unsigned int coding, const void* module,
                         unsigned char padChar);

    // pinLength is the capacity of pin on entry, 0 is passed to the reader
    // module, and on return it is the typed PIN's length, at most the
    // capacity (the bytes are in pin).
    static unsigned int authenticatePIN(const _SPECIFICREADERMETHOD* methods, _PIN_DESCRIPTION& description,
                                        unsigned char* pin, unsigned int& pinLength, IReader* reader,
                                        CAPDUCommand& command, CAPDUResponse& status);
    static unsigned int changePIN(const _SPECIFICREADERMETHOD* methods, _PIN_DESCRIPTION& oldDescription,
                                  _PIN_DESCRIPTION& newDescription, unsigned char* pin,
                                  unsigned int& pinLength, IReader* reader, CAPDUCommand& command,
                                  CAPDUResponse& status);
    static unsigned int unblockPIN(const _SPECIFICREADERMETHOD* methods, _PIN_DESCRIPTION& description,
                                   CAPDUCommand& command, IReader* reader, CAPDUResponse& response,
                                   CAPDUResponse& status);
};

#endif
