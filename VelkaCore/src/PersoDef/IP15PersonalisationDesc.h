#ifndef VELKA_IP15PERSONALISATIONDESC_H
#define VELKA_IP15PERSONALISATIONDESC_H

#include "PersoDef/IPersonalisationDesc.h"

// Layout profile of PKCS#15 cards: an object that reaches the card is also
// recorded in, or dropped from, the profile's object directory.
class IP15PersonalisationDesc : public IPersonalisationDesc
{
public:
    explicit IP15PersonalisationDesc(ICardModuleBase* module);
    ~IP15PersonalisationDesc() override;

    unsigned int createObject(CCardObject* object) override;
    unsigned int removeObject(CCardObject* object) override;
};

#endif
