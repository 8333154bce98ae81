#ifndef VELKA_MSFTECCPUBLICKEY_H
#define VELKA_MSFTECCPUBLICKEY_H

#include "CardModule/CViewECCPublicKey.h"

// The public half of a minidriver card's EC key: not a token object, kept in
// the logical card view only. EFID: key reference + 0x2000.
class MSFTECCPublicKey : public CViewECCPublicKey<MSFTECCPublicKey, 0x2000>
{
public:
    explicit MSFTECCPublicKey(ICardModuleBase* module);
    ~MSFTECCPublicKey() override;
};

#endif
