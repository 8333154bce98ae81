#include "PersoDef/IP15PersonalisationDesc.h"

#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"

IP15PersonalisationDesc::IP15PersonalisationDesc(ICardModuleBase* module) : IPersonalisationDesc(module) {}

IP15PersonalisationDesc::~IP15PersonalisationDesc() {}

unsigned int IP15PersonalisationDesc::createObject(CCardObject* object)
{
    if (object == nullptr)
        return 0;
    unsigned int status = object->createObject();
    if (status == 0)
        updateObjectList(dynamic_cast<CCryptoObject*>(object), 1);
    return status;
}

unsigned int IP15PersonalisationDesc::removeObject(CCardObject* object)
{
    if (object == nullptr)
        return 0;
    unsigned int status = object->removeObject();
    if (status == 0)
        updateObjectList(dynamic_cast<CCryptoObject*>(object), 0);
    return status;
}

CP15AuthenticationPwdObject* IP15PersonalisationDesc::getAuthenticationPwdObject(unsigned char authId)
{
    CLogicalCardView* view = getLogicalCardView();
    if (view == nullptr)
        return nullptr;
    for (CCryptoObject* credential = view->getAllCredential(); credential != nullptr;
         credential = view->getNextCredential())
    {
        if (credential->getObjectClass() != CP15AuthenticationPwdObject::kCredentialClass)
            continue;
        CP15AuthenticationPwdObject* pin = dynamic_cast<CP15AuthenticationPwdObject*>(credential->getObjectDesc());
        if (pin != nullptr && pin->getAuthIdOctet() == authId)
            return pin;
    }
    return nullptr;
}
