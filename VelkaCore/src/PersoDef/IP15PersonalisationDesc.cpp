#include "PersoDef/IP15PersonalisationDesc.h"

#include "Objects/CCryptoObject.h"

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
