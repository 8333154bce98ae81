#ifndef VELKA_PIV_PIVECCPUBLICKEY_H
#define VELKA_PIV_PIVECCPUBLICKEY_H

#include "CardModule/CViewECCPublicKey.h"

// The public half of a PIV EC key: a session-style software key whose
// card-side life cycle does nothing. Its EFID is the key reference plus
// 0x20000000.
class PIVECCPublicKey : public CViewECCPublicKey<PIVECCPublicKey, 0x20000000>
{
public:
    explicit PIVECCPublicKey(ICardModuleBase* module);
    ~PIVECCPublicKey() override;
};

#endif
