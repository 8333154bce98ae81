#ifndef VELKA_MSFTRSAPUBLICKEY_H
#define VELKA_MSFTRSAPUBLICKEY_H

#include "CardModule/CViewRSAPublicKey.h"

// The public half of a minidriver card's RSA key: the card keeps none, so
// the key lives in the logical card view only, its value from the creation
// template or the container's certificate. EFID: key reference + 0x2000.
class MSFTRSAPublicKey : public CViewRSAPublicKey<MSFTRSAPublicKey, 0x2000>
{
public:
    explicit MSFTRSAPublicKey(ICardModuleBase* module);
    ~MSFTRSAPublicKey() override;
};

#endif
