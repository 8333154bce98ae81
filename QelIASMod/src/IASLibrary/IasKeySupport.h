#ifndef VELKA_IASKEYSUPPORT_H
#define VELKA_IASKEYSUPPORT_H

#include "Toolbox/CBuffer.h"

class CCardObject;
class CCryptoObject;
class CIASCardModule;
class CIASPersonalisationDesc;
class ICardModuleBase;

// What the IAS-ECC key objects share: their module and profile, the
// selection of their application, the SDO templates as hexadecimal text,
// the PKCS#15 entry updates and the SDO public templates.
namespace IasKeySupport
{

CIASCardModule* module(ICardModuleBase* base);
CIASPersonalisationDesc* profile(ICardModuleBase* base);

// A template filled printf-style and converted from hexadecimal text.
CBuffer hexTemplate(const char* format, unsigned int first, unsigned int second = 0);

// SELECT of the key's application (the qualified one for ADF type 2).
unsigned int selectKeyAdf(CCardObject& key);
unsigned int selectDefaultAdf(ICardModuleBase* base);
// After an operation: back to the default application unless the key is
// used through the second-PIN slot or lies in the default application.
void reselectDefaultAfterUse(CCardObject& key);

// The key's PKCS#15 entry rewritten (added true) or dropped (false).
unsigned int updateDirectory(CCryptoObject& key, bool added);
// Removal of a key: its SDO deleted in the key's application (a missing one
// counts as deleted) by the delete template with the reference, then its
// PKCS#15 entry dropped.
unsigned int removeKey(CCryptoObject& key, const char* deletion, unsigned char reference);
// Whether the SDO of that class and reference is on the card, asked in the
// default application.
unsigned int keyExists(ICardModuleBase* base, unsigned char sdoClass, unsigned char reference, bool& exists);

// The value of the public template 7F49 in a GET DATA answer
// 70 L BF cc rr L 7F49 L ...; false when the answer is malformed.
bool publicTemplate(const CBuffer& reply, const unsigned char*& begin, const unsigned char*& end);
// One BER TLV with a one- or two-byte tag and a length of one byte, 81 xx
// or 82 xx xx; false when it does not fit before end.
bool nextTlv(const unsigned char*& at, const unsigned char* end, unsigned int& tag,
             const unsigned char*& value, unsigned int& length);

} // namespace IasKeySupport

#endif
