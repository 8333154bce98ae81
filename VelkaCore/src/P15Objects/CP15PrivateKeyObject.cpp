/*
 * Turns the user consent already held by a private key into its always-authenticate setting, so
 * the consent must be set before PrivateKeyAttributesToP11 runs.
 */
#include "P15Objects/CP15PrivateKeyObject.h"

#include "Toolbox/WinTypes.h"

#include "ICardModuleBase.h"
#include "Objects/CPrivateKey.h"

CP15PrivateKeyObject::CP15PrivateKeyObject(CCryptoObject* object) : CP15KeyObject(object) {}

CP15PrivateKeyObject::~CP15PrivateKeyObject() {}

CObjectDesc* CP15PrivateKeyObject::clone()
{
    CP15PrivateKeyObject* copy = new CP15PrivateKeyObject(m_object);
    copy->copyObject(this);
    return copy;
}

unsigned int CP15PrivateKeyObject::PrivateKeyAttributesToP11(CommonPrivateKeyAttributes*)
{
    CPrivateKey* key = dynamic_cast<CPrivateKey*>(m_object);
    if (key == nullptr)
        return ERROR_SUCCESS;
    if (key->getUserConsent() != 0)
    {
        key->setAlwaysAuthenticate(1);
        ICardModuleBase* module = key->getICardModule();
        // The flag is the module's, not the key's: one key with consent raises it, and a later key
        // without consent does not lower it.
        if (module != nullptr)
            module->setQualifiedSignatureAvailable(1);
    }
    else
    {
        key->setAlwaysAuthenticate(0);
    }
    return ERROR_SUCCESS;
}
