/*
 * Switches off encryption, verify-recover and wrapping once the base constructor has run, and
 * takes the key identifier from the shared default.
 */
#include "CSorvanV3ECPublicKey.h"

#include "Cryptoki/CryptokiTypes.h"

CSorvanV3ECPublicKey::CSorvanV3ECPublicKey(ICardModuleBase* module) : CSorvanV3PublicKeyObject(module)
{
    m_attributes.setBool(CKA_ENCRYPT, 0);
    m_attributes.setBool(CKA_VERIFY_RECOVER, 0);
    m_attributes.setBool(CKA_WRAP, 0);
    m_attributes.setBool(CKA_WRAP_WITH_TRUSTED, 0);
}

CSorvanV3ECPublicKey::~CSorvanV3ECPublicKey() {}

void CSorvanV3ECPublicKey::manageGetId(CBuffer& id)
{
    defaultKeyId(id);
}
