#ifndef VELKA_CP15PINCARDOBJECT_H
#define VELKA_CP15PINCARDOBJECT_H

#include "Objects/CCryptoObject.h"

class CP15AuthenticationPwdObject;

// A PIN of a card's AODF as a card object (class 16), with its descriptor;
// it holds no value and no card file of its own. It outlives token
// initialisation: the cards keep their PINs. A module's PIN class names
// itself through makeSame, so that clone keeps the class.
class CP15PinCardObject : public CCryptoObject
{
public:
    explicit CP15PinCardObject(ICardModuleBase* module);
    ~CP15PinCardObject() override;

    CCardObject* clone() override;
    // The descriptor's kind (0x3500) with the PIN reference.
    unsigned int manageP15EFID() override;
    bool MustBeRemoveFromLogicalViewDuringInitToken() override;
    bool MustBeAddToTokenList() override;

    CP15AuthenticationPwdObject* getPwdDescriptor();

protected:
    virtual CP15PinCardObject* makeSame();

private:
    CP15AuthenticationPwdObject* m_p15;
};

#endif
