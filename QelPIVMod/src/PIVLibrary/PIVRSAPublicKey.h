#ifndef VELKA_PIV_PIVRSAPUBLICKEY_H
#define VELKA_PIV_PIVRSAPUBLICKEY_H

#include "CardModule/CViewRSAPublicKey.h"

// The public half of a PIV RSA key: a software key whose card-side life
// cycle does nothing. Its EFID is the key reference plus 0x20000000.
class PIVRSAPublicKey : public CViewRSAPublicKey<PIVRSAPublicKey, 0x20000000>
{
public:
    explicit PIVRSAPublicKey(ICardModuleBase* module);
    ~PIVRSAPublicKey() override;
};

#endif
