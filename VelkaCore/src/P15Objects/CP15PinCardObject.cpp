/*
 * Ties a PIN object to the password descriptor it creates, and derives its EFID from whichever
 * descriptor is installed at the time.
 */
#include "P15Objects/CP15PinCardObject.h"

#include "P15Objects/CP15AuthenticationPwdObject.h"

CP15PinCardObject::CP15PinCardObject(ICardModuleBase* module)
    : CCryptoObject(module), m_p15(new CP15AuthenticationPwdObject(this))
{
    setObjectDesc(m_p15);
}

CP15PinCardObject::~CP15PinCardObject()
{
    // Detached before the deletion, so that the object does not keep a pointer to a freed
    // descriptor.
    setObjectDesc(nullptr);
    delete m_p15;
}

CP15AuthenticationPwdObject* CP15PinCardObject::getPwdDescriptor()
{
    CP15AuthenticationPwdObject* current = dynamic_cast<CP15AuthenticationPwdObject*>(getObjectDesc());
    // Falls back to the constructor's descriptor when none, or one of another class, is installed.
    return current != nullptr ? current : m_p15;
}

CP15PinCardObject* CP15PinCardObject::makeSame()
{
    return new CP15PinCardObject(m_cardModule);
}

CCardObject* CP15PinCardObject::clone()
{
    CP15PinCardObject* copy = makeSame();
    copy->copyObject(this);
    return copy;
}

unsigned int CP15PinCardObject::manageP15EFID()
{
    // After a copy the object's descriptor is the copied one.
    CP15AuthenticationPwdObject* pin = getPwdDescriptor();
    // PIN reference 3 with kind 0x3500 gives 0x3503.
    setEFID(pin->getObjectKind() | pin->GetP15PinReference());
    return 0;
}

bool CP15PinCardObject::MustBeRemoveFromLogicalViewDuringInitToken()
{
    return false;
}

bool CP15PinCardObject::MustBeAddToTokenList()
{
    return true;
}
