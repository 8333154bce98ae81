#ifndef VELKA_IP15PERSONALISATIONDESC_H
#define VELKA_IP15PERSONALISATIONDESC_H

#include "PersoDef/IPersonalisationDesc.h"

class CP15AuthenticationPwdObject;

// Layout profile of PKCS#15 cards: an object that reaches the card is also
// recorded in, or dropped from, the profile's object directory.
class IP15PersonalisationDesc : public IPersonalisationDesc
{
public:
    explicit IP15PersonalisationDesc(ICardModuleBase* module);
    ~IP15PersonalisationDesc() override;

    unsigned int createObject(CCardObject* object) override;
    unsigned int removeObject(CCardObject* object) override;

    // The PIN descriptor of the first credential (class 16) of the view
    // whose authId octet is the given one, or null.
    virtual CP15AuthenticationPwdObject* getAuthenticationPwdObject(unsigned char authId);
};

#endif
