#ifndef VELKA_CSORVANV3AUTHENTICATIONOBJECTPWD_H
#define VELKA_CSORVANV3AUTHENTICATIONOBJECTPWD_H

#include "P15Objects/CP15PinCardObject.h"

// A PIN of a Sorvan V3 card's AODF as a card object.
class CSorvanV3AuthenticationObjectPwd : public CP15PinCardObject
{
public:
    explicit CSorvanV3AuthenticationObjectPwd(ICardModuleBase* module);
    ~CSorvanV3AuthenticationObjectPwd() override;

protected:
    CP15PinCardObject* makeSame() override;
};

#endif
