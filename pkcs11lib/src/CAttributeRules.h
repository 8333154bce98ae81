#ifndef VELKA_CATTRIBUTERULES_H
#define VELKA_CATTRIBUTERULES_H

#include "Cryptoki/CryptokiTypes.h"

class CAttribute;
class CCryptoObject;

// What an application may change on an existing object, by copying it with
// a template or by setting attributes: a key may become sensitive but never
// stop being so, may stop being extractable but never become so again, and
// what records a key's history (always sensitive, never extractable, local,
// generation mechanism) never changes.
class CAttributeRules
{
public:
    // What a copy does with one template attribute.
    enum CopyAction
    {
        CopyKeep,             // the copy already holds that value
        CopySet,              // the copy takes the value
        CopyMakeToken,        // the copy becomes a token object
        CopyMakePrivate,      // the copy becomes private
        CopyMakeUnmodifiable, // applied once every attribute passed
    };

    // CKR_OK or CKR_ATTRIBUTE_READ_ONLY for a value the object may not take.
    static CK_RV checkChange(CCryptoObject* object, const CAttribute& wanted);

    // The copy rule for one template attribute, CKR_OK with the action or
    // the refusal.
    static CK_RV copyRule(CCryptoObject* copy, const CAttribute& wanted, CopyAction& action);
};

#endif
