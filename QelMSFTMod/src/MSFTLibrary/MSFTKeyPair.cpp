/*
 * Chooses the public value of a pair: the curve parameters for an EC key, whatever PIVKeyPair
 * supplies for others.
 */
#include "MSFTLibrary/MSFTKeyPair.h"

#include "Objects/CECCPrivateKey.h"

MSFTKeyPair::MSFTKeyPair(ICardModuleBase* module) : PIVKeyPair(module) {}

MSFTKeyPair::MSFTKeyPair(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey)
    : PIVKeyPair(module, privateKey, publicKey)
{
}

MSFTKeyPair::~MSFTKeyPair() {}

void MSFTKeyPair::publicValue(CPrivateKey* key, CBuffer& value)
{
    // The cast also yields null for a null key, which therefore goes to the base.
    CECCPrivateKey* ec = dynamic_cast<CECCPrivateKey*>(key);
    if (ec != nullptr)
        ec->getAsn1Params(value);
    else
        PIVKeyPair::publicValue(key, value);
}
