#include "PersoDef/IPersonalisationDesc.h"

#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"

IPersonalisationDesc::IPersonalisationDesc(ICardModuleBase* module)
    : m_logicalCardView(new CLogicalCardView()), m_cardModule(module)
{
}

IPersonalisationDesc::~IPersonalisationDesc()
{
    delete m_logicalCardView;
}

unsigned int IPersonalisationDesc::goFromDefaultDFToVELKADF()
{
    return 0;
}

unsigned int IPersonalisationDesc::goFromVELKADFToDefaultDF()
{
    return 0;
}

CLogicalCardView* IPersonalisationDesc::getLogicalCardView()
{
    return m_logicalCardView;
}

unsigned int IPersonalisationDesc::updateObject(CCardObject* object)
{
    return object != nullptr ? object->updateObject(1) : 0;
}

unsigned int IPersonalisationDesc::updateObjectList(CCryptoObject* object, short add)
{
    if (object == nullptr)
        return 0;
    if (object->isPrivate())
        return updateObjectPrivateList(object, add);
    return updateObjectPublicList(object, add);
}
