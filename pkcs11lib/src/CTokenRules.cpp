/*
 * Maps PKCS#11 user types and slot modes onto the card module's named PINs, and picks the factory
 * that builds an object. The functions keep no state beyond one shared session factory; they ask
 * the token for its module on each call and forward to it, or to the token for a plain PIN change.
 * A token without a module gives kNoModule, or a null factory. Except in getObjectFactory, the
 * token itself must not be null.
 */
#include "CTokenRules.h"

#include "CToken.h"
#include "Cryptoki/CryptokiVendor.h"
#include "ICardModuleBase.h"
#include "Objects/CAttribute.h"
#include "Objects/CObjectFactory.h"
#include "Objects/CTemplate.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const VirtualSlotMode kSecondPinMode = 2;
const unsigned int kNoModule = SCARD_E_READER_UNAVAILABLE;
const unsigned int kChangeMode = 0;
const unsigned int kChangeFlags = 2;
const wchar_t kAdmin[] = L"admin";
const wchar_t kUser[] = L"user";
const wchar_t kSignature[] = L"signature";
const wchar_t kSignaturePuk[] = L"signature_puk";

const wchar_t* userPinName(CToken* token)
{
    return token->getVirtualSlotMode() == kSecondPinMode ? kSignature : kUser;
}

} // namespace

// The result is borrowed. It is null when the template asks for a token object but there is no
// token or no module, so callers must check it.
CObjectFactory* CTokenRules::getObjectFactory(CToken* token, CTemplate& values)
{
    // Session objects need nothing of a card: every token shares one plain
    // factory for them.
    static CObjectFactory sessionFactory;
    // A template without CKA_TOKEN counts as one with false and gets the session factory.
    CAttribute* onToken = values.getAttribute(CKA_TOKEN);
    if (onToken != nullptr && onToken->asBool())
    {
        ICardModuleBase* module = token != nullptr ? token->getICardModule() : nullptr;
        return module != nullptr ? module->getObjectFactory() : nullptr;
    }
    return &sessionFactory;
}

unsigned int CTokenRules::checkAndRetoreAuthentication(CToken* token, bool silent)
{
    // Answers 0 before the module is looked up, so in this mode success does not show that a
    // module is loaded.
    if (token->getVirtualSlotMode() == kSecondPinMode)
        return 0;
    ICardModuleBase* module = token->getICardModule();
    return module != nullptr ? module->checkAndRetoreAuthentication(silent) : kNoModule;
}

unsigned int CTokenRules::initUserPin(CToken* token, PinHolder* pin, unsigned int length)
{
    ICardModuleBase* module = token->getICardModule();
    return module != nullptr ? module->initializePin(userPinName(token), pin, length) : kNoModule;
}

unsigned int CTokenRules::changeAuthenticator(CToken* token, unsigned long operation, unsigned long userType,
                                              PinHolder* pin, unsigned int pinLength,
                                              unsigned long newUserType, PinHolder* newPin,
                                              unsigned int newLength)
{
    if (operation != CK_AUTHENTICATOR_CHANGE && operation != CK_AUTHENTICATOR_UNBLOCK)
        return 0;
    ICardModuleBase* module = token->getICardModule();
    if (module == nullptr)
        return kNoModule;
    // The old user type names the PIN that is verified, the new one the PIN that is set. For
    // CKU_SO with CKU_USER, "admin" is verified and the PIN from userPinName is initialised. An
    // unlisted pair returns before any PIN reaches the module.
    if (operation == CK_AUTHENTICATOR_UNBLOCK)
    {
        const wchar_t* verified = nullptr;
        if (userType == CKU_SO && newUserType == CKU_USER)
            verified = kAdmin;
        else if (userType == CKU_SIGNATURE_PUK && newUserType == CKU_SIGNATURE_PIN)
            verified = kSignaturePuk;
        else if (userType == CKU_SO && newUserType == CKU_SIGNATURE_PIN)
            verified = kAdmin;
        else
            return CKR_ARGUMENTS_BAD;
        const unsigned int status = module->authenticatePin(verified, pin, pinLength, nullptr);
        // A failed verification ends here, so the new PIN is not set.
        if (status != 0)
            return status;
        if (newUserType == CKU_USER)
            return module->initializePin(userPinName(token), newPin, newLength);
        return module->unblockPin(kSignature, pin, pinLength, newPin, newLength, 0, 0);
    }
    if (userType == CKU_SO && newUserType == CKU_SO)
        return token->changePin(0, pin, pinLength, newPin, newLength);
    if (userType == CKU_USER && newUserType == CKU_USER)
        return token->changePin(1, pin, pinLength, newPin, newLength);
    if (userType == CKU_SIGNATURE_PIN && newUserType == CKU_SIGNATURE_PIN)
        return module->changeAuthenticator(kSignature, pin, pinLength, newPin, newLength, kChangeMode,
                                           kChangeFlags, nullptr);
    return CKR_ARGUMENTS_BAD;
}
