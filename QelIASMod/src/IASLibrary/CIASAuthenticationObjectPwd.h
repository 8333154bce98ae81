#ifndef VELKA_CIASAUTHENTICATIONOBJECTPWD_H
#define VELKA_CIASAUTHENTICATIONOBJECTPWD_H

#include "Objects/CCryptoObject.h"

class CP15AuthenticationPwdObject;

// A PIN of an IAS-ECC card as a card object (class 16), with its AODF
// descriptor. It outlives token initialisation: the card keeps its PINs.
class CIASAuthenticationObjectPwd : public CCryptoObject
{
public:
    explicit CIASAuthenticationObjectPwd(ICardModuleBase* module);
    ~CIASAuthenticationObjectPwd() override;

    CCardObject* clone() override;
    // 0x3500 with the PIN reference.
    unsigned int manageP15EFID() override;
    bool MustBeRemoveFromLogicalViewDuringInitToken() override;
    bool MustBeAddToTokenList() override;

    CP15AuthenticationPwdObject* getPwdDescriptor();

private:
    CP15AuthenticationPwdObject* m_p15;
};

#endif
