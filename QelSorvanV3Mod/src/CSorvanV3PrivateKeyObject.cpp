/*
 * Creates, fills and removes a private key on the card, for RSA and EC alike. The concrete key
 * class is the Key parameter and supplies its algorithm, readiness check and components, while
 * Traits updates the directory. createObjectValue runs the whole import and undoes it through
 * removeObject if the value cannot be written. withOneRetry wraps an operation that may need a
 * fresh authentication.
 */
#include "CSorvanV3PrivateKeyObject.h"

#include <cwchar>

#include "CSorvanV3ECPrivateKey.h"
#include "CSorvanV3Module.h"
#include "CSorvanV3RSAPrivateKey.h"
#include "Perso/CSorvanV3PersonalisationDesc.h"
#include "SorvanV3KeyTemplates.h"
#include "Toolbox/PcscStatus.h"

// These 24 digits are 12 bytes, the length 0C that createKey writes before them; a change of size
// must also change that length and the outer one.
template <class Key, class Traits>
const char* const CSorvanV3PrivateKeyObject<Key, Traits>::KEY_ACCESS = "008300830081008100810083";

template <class Key, class Traits>
CSorvanV3PrivateKeyObject<Key, Traits>::CSorvanV3PrivateKeyObject(ICardModuleBase* module)
    : CP15CardKey<Key, Traits>(module)
{
}

template <class Key, class Traits> CSorvanV3PrivateKeyObject<Key, Traits>::~CSorvanV3PrivateKeyObject() {}

template <class Key, class Traits> CSorvanV3Module* CSorvanV3PrivateKeyObject<Key, Traits>::module()
{
    return dynamic_cast<CSorvanV3Module*>(this->getICardModule());
}

// Null when there is no module or its description is of another kind, so callers must test the
// result.
template <class Key, class Traits>
CSorvanV3PersonalisationDesc* CSorvanV3PrivateKeyObject<Key, Traits>::profile()
{
    ICardModuleBase* base = this->getICardModule();
    return base != nullptr ? dynamic_cast<CSorvanV3PersonalisationDesc*>(base->getPersoDesc()) : nullptr;
}

template <class Key, class Traits> unsigned int CSorvanV3PrivateKeyObject<Key, Traits>::createKey()
{
    unsigned int status = 0;
    CSorvanV3Module* card = SorvanV3KeyTemplates::enterApplication(this->getICardModule(), status);
    if (card == nullptr)
        return status;
    CString creation;
    // The outer length 14 is 20 bytes: 3 for the algorithm, 3 for the key reference, and 2 + 12
    // for the access bytes.
    creation.Format("A1148001%02X8301%02X860C%s", static_cast<Key*>(this)->getCryptoMechId(), keyReference(),
                    KEY_ACCESS);
    return card->putKey(creation);
}

template <class Key, class Traits>
unsigned int CSorvanV3PrivateKeyObject<Key, Traits>::putValue(const std::vector<unsigned char>& value)
{
    // Uses the same algorithm and reference as createKey, so the value goes into the slot created
    // there.
    return SorvanV3KeyTemplates::putValue(this->getICardModule(), static_cast<Key*>(this)->getCryptoMechId(),
                                          keyReference(), value);
}

template <class Key, class Traits> unsigned int CSorvanV3PrivateKeyObject<Key, Traits>::createObjectValue()
{
    Key* key = static_cast<Key*>(this);
    // What the value template needs is checked before the slot exists.
    if (const unsigned int status = key->importReady(); status != 0)
        return status;
    if (const unsigned int status = createKey(); status != 0)
        return status;
    const unsigned int status = key->putPrivateComponents();
    // The result of the removal is dropped on purpose of the return value: the caller gets the
    // status that made the import fail.
    if (status != 0)
        removeObject();
    return status;
}

template <class Key, class Traits> unsigned int CSorvanV3PrivateKeyObject<Key, Traits>::removeObject()
{
    unsigned int status = 0;
    CSorvanV3Module* card = SorvanV3KeyTemplates::enterApplication(this->getICardModule(), status);
    if (card == nullptr)
        return status;
    status = card->deleteCryptographicObject(static_cast<Key*>(this)->getCryptoMechId(), keyReference());
    if (status != 0)
        return status;
    // Reached only once the card has deleted the key, so a failed deletion leaves the directory as
    // it was.
    return Traits::updateDirectory(*this, false);
}

// Runs the operation at most twice, so it must be repeatable from its start. Only a security
// violation leads to the second run.
template <class Key, class Traits>
unsigned int
CSorvanV3PrivateKeyObject<Key, Traits>::withOneRetry(bool forUserOnly,
                                                     const std::function<unsigned int()>& operation)
{
    unsigned int status = operation();
    if (status != static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION))
        return status;
    if (forUserOnly)
    {
        // Starts as null, so a key that names no credential counts as not being the user's and is
        // not retried.
        const wchar_t* credential = nullptr;
        this->getCredentialTypeForSign(credential);
        if (credential == nullptr || std::wcscmp(credential, L"user") != 0)
            return status;
    }
    CSorvanV3Module* card = module();
    if (card == nullptr)
        return status;
    // Its result is not looked at; the status of the second run is what the caller receives.
    card->_reAuthenticate(false, 0);
    return operation();
}

// The template bodies are in this source file, so each key type needs its instantiation here for
// other sources to link.
template class CSorvanV3PrivateKeyObject<CSorvanV3RSAPrivateKey, CSorvanV3RSAPrivateKeyTraits>;
template class CSorvanV3PrivateKeyObject<CSorvanV3ECPrivateKey, CSorvanV3ECPrivateKeyTraits>;
