#ifndef VELKA_PIV_PIVKEYCOMMANDS_H
#define VELKA_PIV_PIVKEYCOMMANDS_H

#include <cstddef>

#include "PIVLibrary/PIVKeyImport.h"
#include "PIVLibrary/PIVTlv.h"
#include "Toolbox/CBuffer.h"

class CKey;
class PIVCardModule;

// The card commands of the PIV key objects: key import (PIVKeyImport), key
// deletion and reading the public part.
namespace PIVKeyCommands
{

using PIVKeyImport::importField;
using PIVKeyImport::sendImport;

// PUT DATA 5C 02 KR 02 53 00.
unsigned int deleteKey(PIVCardModule& module, unsigned char keyReference);

// GENERATE ASYMMETRIC KEY PAIR P1 81: the 7F 49 template as the card gives it.
unsigned int readPublicTemplate(PIVCardModule& module, unsigned char keyReference, CBuffer& answer);

// The value of the element tagged tag inside the 7F 49 template.
bool publicComponent(const CBuffer& answer, unsigned int tag, CBuffer& value);

// Switches secure messaging on for the commands that follow.
void enableSecureMessaging(PIVCardModule& module);

// Before a key is written or deleted: a module that is not write protected,
// secure messaging on, and the key's reference on the card (0 refused).
unsigned int beginKeyWrite(PIVCardModule* module, CKey* key, unsigned char& reference);

} // namespace PIVKeyCommands

#endif
