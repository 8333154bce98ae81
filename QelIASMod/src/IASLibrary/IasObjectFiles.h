#ifndef VELKA_IASOBJECTFILES_H
#define VELKA_IASOBJECTFILES_H

#include "P15Objects/AccessControlRuleWrapperList.h"

class CBuffer;
class CCryptoObject;
class CString;
class CIASPersonalisationDesc;
class ICardModuleBase;

// What the IAS-ECC file objects (certificates, attribute certificates,
// data objects) share: their application and the rules of their PKCS#15
// entry.
namespace IasObjectFiles
{

CIASPersonalisationDesc* profileOf(ICardModuleBase* module);
// The object's application selected by its reference.
unsigned int selectApplication(CCryptoObject* object);
unsigned int selectDefaultApplication(ICardModuleBase* module);
// The module's file calls name the application by index: 0 the default
// one, 1 the qualified one.
unsigned int applicationIndex(CCryptoObject* object);
// The file id as four hex digits.
CString fileId(unsigned int efid);
// Creates the object's file (selected afterwards) and writes the value; a
// failure removes the file again.
unsigned int writeNewFile(CCryptoObject* object, CBuffer& value, CString& access);
// Removal: the object's file deleted in its application, then its PKCS#15
// entry dropped.
unsigned int removeFile(CCryptoObject* object);
// The object's file resized to the value and written with it.
unsigned int rewriteFile(CCryptoObject* object, CBuffer& value);
// Read, update and delete, all under the "user" PIN or all always.
void fillRules(AccessControlRuleWrapperList& rules, CCryptoObject* object, bool userPin);
// The authId octet of the "user" PIN; false when the profile has none.
bool userAuthId(CCryptoObject* object, unsigned char& authId);

} // namespace IasObjectFiles

#endif
