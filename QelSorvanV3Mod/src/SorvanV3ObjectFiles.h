#ifndef VELKA_SORVANV3OBJECTFILES_H
#define VELKA_SORVANV3OBJECTFILES_H

#include "P15Objects/AccessControlRuleWrapperList.h"

class CBuffer;
class CCryptoObject;
class CSorvanV3PersonalisationDesc;
class ICardModuleBase;

// What the Sorvan V3 file objects (certificates, attribute certificates,
// data objects) share: a value EF of their own in the application DF,
// named by the object identifier, and an entry in a directory file.
namespace SorvanV3ObjectFiles
{

// Write offsets of the framework: from 0 keeping a longer cached copy, or
// the whole file (the cached copy replaced).
const unsigned int OFFSET_START = 0;
const unsigned int OFFSET_WHOLE_FILE = 0xFFFFFFFF;

CSorvanV3PersonalisationDesc* profileOf(ICardModuleBase* module);
// The value EF created with the object's access conditions and written; a
// failure deletes it again.
unsigned int create(CCryptoObject* object, CBuffer& value, unsigned int offset);
// The value EF resized to the value and written with it.
unsigned int rewrite(CCryptoObject* object, CBuffer& value, unsigned int offset);
// The value EF's content; a certificate's is cut to its DER element.
unsigned int read(CCryptoObject* object, CBuffer& value, bool certificate);
// The value EF deleted, then the directory entry.
unsigned int remove(CCryptoObject* object);
// The directory entry written or rewritten.
unsigned int writeEntry(CCryptoObject* object);
// Read, update and delete under the user PIN (guarded) or always.
void fillRules(AccessControlRuleWrapperList& rules, CCryptoObject* object, bool guarded);
// The user PIN's authId; false when the card has none.
bool userAuthId(CCryptoObject* object, char& authId);

} // namespace SorvanV3ObjectFiles

#endif
