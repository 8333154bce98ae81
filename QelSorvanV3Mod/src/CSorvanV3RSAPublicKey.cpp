/*
 * Builds the RSA public key on the shared public-key body and derives its ID from the modulus.
 */
#include "CSorvanV3RSAPublicKey.h"

CSorvanV3RSAPublicKey::CSorvanV3RSAPublicKey(ICardModuleBase* module) : CSorvanV3PublicKeyObject(module) {}

CSorvanV3RSAPublicKey::~CSorvanV3RSAPublicKey() {}

void CSorvanV3RSAPublicKey::manageGetId(CBuffer& id)
{
    CBuffer modulus(0);
    getModulus(modulus);
    modulusKeyId(modulus, id);
}
