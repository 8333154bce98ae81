#include "CSorvanV3RSAPublicKey.h"

CSorvanV3RSAPublicKey::CSorvanV3RSAPublicKey(ICardModuleBase* module) : CSorvanV3PublicKeyObject(module) {}

CSorvanV3RSAPublicKey::~CSorvanV3RSAPublicKey() {}

void CSorvanV3RSAPublicKey::manageGetId(CBuffer& id)
{
    id.Empty();
    CBuffer modulus(0);
    getModulus(modulus);
    if (modulus.GetLength() > 0 && P15KeySupport::sha1(modulus, id))
        return;
    defaultKeyId(id);
}
