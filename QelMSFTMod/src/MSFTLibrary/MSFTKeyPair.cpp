#include "MSFTLibrary/MSFTKeyPair.h"

#include "Objects/CECCPrivateKey.h"
#include "Objects/CPrivateKey.h"

MSFTKeyPair::MSFTKeyPair(ICardModuleBase* module) : CCardKeyPair(module) {}

MSFTKeyPair::MSFTKeyPair(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey)
    : CCardKeyPair(module, privateKey, publicKey)
{
}

MSFTKeyPair::~MSFTKeyPair() {}

bool MSFTKeyPair::isSpecificAc()
{
    CPrivateKey* key = getPrivateKey();
    return key != nullptr && key->isSpecificAc();
}

void MSFTKeyPair::nameCertificate(CCertificate*, const CString&) {}

void MSFTKeyPair::publicValue(CPrivateKey* key, CBuffer& value)
{
    CECCPrivateKey* ec = dynamic_cast<CECCPrivateKey*>(key);
    if (ec != nullptr)
        ec->getAsn1Params(value);
    else
        CCardKeyPair::publicValue(key, value);
}
