#ifndef VELKA_CTOKENRULES_H
#define VELKA_CTOKENRULES_H

#include "Cryptoki/CryptokiTypes.h"

class CObjectFactory;
class CTemplate;
class CToken;
class PinHolder;

// The token-side rules the engine's object, key and PIN operations need:
// which factory builds an object, whether the card's login can be restored,
// and which credentials a PIN initialisation, change or unblocking names.
// The second-PIN slot works on the signature PIN and never restores a login.
class CTokenRules
{
public:
    // The card module's factory for a template with CKA_TOKEN true, else
    // the factory of session objects.
    static CObjectFactory* getObjectFactory(CToken* token, CTemplate& values);
    static unsigned int checkAndRetoreAuthentication(CToken* token, bool silent);
    static unsigned int initUserPin(CToken* token, PinHolder* pin, unsigned int length);
    // Operation 0 changes, 1 unblocks; the two user types choose the PINs
    // (CKR_ARGUMENTS_BAD for a pair that names none).
    static unsigned int changeAuthenticator(CToken* token, unsigned long operation, unsigned long userType,
                                            PinHolder* pin, unsigned int pinLength, unsigned long newUserType,
                                            PinHolder* newPin, unsigned int newLength);
};

#endif
