#ifndef VELKA_CIASAUTHENTICATIONOBJECTPWD_H
#define VELKA_CIASAUTHENTICATIONOBJECTPWD_H

#include "P15Objects/CP15PinCardObject.h"

// A PIN of an IAS-ECC card as a card object, with its AODF descriptor.
class CIASAuthenticationObjectPwd : public CP15PinCardObject
{
public:
    explicit CIASAuthenticationObjectPwd(ICardModuleBase* module);
    ~CIASAuthenticationObjectPwd() override;

protected:
    CP15PinCardObject* makeSame() override;
};

#endif
