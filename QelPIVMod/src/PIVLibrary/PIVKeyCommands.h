#ifndef VELKA_PIV_PIVKEYCOMMANDS_H
#define VELKA_PIV_PIVKEYCOMMANDS_H

#include <cstddef>

#include "PIVLibrary/PIVTlv.h"
#include "Toolbox/CBuffer.h"

class PIVCardModule;

// The card commands of the PIV key objects: key import in the maker's PUT
// DATA format (5C 02 KR AI, then 53 around one inner element), key deletion
// and reading the public part. Import data are keys: every copy is wiped.
namespace PIVKeyCommands
{

// 5C 02 KR AI 53 L { tag L value }.
PIVTlv::Bytes importField(unsigned char keyReference, unsigned char algorithm, unsigned int innerTag,
                          const unsigned char* value, size_t length);

// One import PUT DATA under secure messaging; fields of chainFrom bytes or
// more go as two chained commands, the first 30 bytes under class 10. The
// field is wiped. 0, the transmission error, or, when checkStatus, the
// status code of the answer.
unsigned int sendImport(PIVCardModule& module, PIVTlv::Bytes& field, bool checkStatus, size_t chainFrom = 0);

// PUT DATA 5C 02 KR 02 53 00.
unsigned int deleteKey(PIVCardModule& module, unsigned char keyReference);

// GENERATE ASYMMETRIC KEY PAIR P1 81: the 7F 49 template as the card gives it.
unsigned int readPublicTemplate(PIVCardModule& module, unsigned char keyReference, CBuffer& answer);

// The value of the element tagged tag inside the 7F 49 template.
bool publicComponent(const CBuffer& answer, unsigned int tag, CBuffer& value);

// Switches secure messaging on for the commands that follow.
void enableSecureMessaging(PIVCardModule& module);

} // namespace PIVKeyCommands

#endif
