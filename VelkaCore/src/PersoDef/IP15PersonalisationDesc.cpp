#include "PersoDef/IP15PersonalisationDesc.h"

#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "Toolbox/Win32Status.h"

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
        CP15AuthenticationPwdObject* pin =
            dynamic_cast<CP15AuthenticationPwdObject*>(credential->getObjectDesc());
        if (pin != nullptr && pin->getAuthIdOctet() == authId)
            return pin;
    }
    return nullptr;
}

CP15AuthenticationPwdObject* IP15PersonalisationDesc::getAuthenticationPwdObject(const wchar_t* name)
{
    return getAuthenticationPwdObject(name, nullptr);
}

CP15AuthenticationPwdObject* IP15PersonalisationDesc::getAuthenticationPwdObject(const wchar_t* name,
                                                                                 CCryptoObject** object)
{
    if (object != nullptr)
        *object = nullptr;
    CLogicalCardView* view = getLogicalCardView();
    if (view == nullptr || name == nullptr)
        return nullptr;
    for (CCryptoObject* credential = view->getAllCredential(); credential != nullptr;
         credential = view->getNextCredential())
    {
        if (credential->getObjectClass() != CP15AuthenticationPwdObject::kCredentialClass)
            continue;
        CP15AuthenticationPwdObject* pin =
            dynamic_cast<CP15AuthenticationPwdObject*>(credential->getObjectDesc());
        if (pin != nullptr && pin->isMatching(name))
        {
            if (object != nullptr)
                *object = credential;
            return pin;
        }
    }
    return nullptr;
}

unsigned int IP15PersonalisationDesc::formatPinBlock(PinHolder*, unsigned int, CBuffer&,
                                                     CP15AuthenticationPwdObject*)
{
    return ERROR_NOT_SUPPORTED;
}

bool IP15PersonalisationDesc::validatePinValue(CP15AuthenticationPwdObject*, PinHolder*, unsigned int)
{
    return false;
}

CString IP15PersonalisationDesc::getAdfAid(unsigned int)
{
    return CString();
}

void IP15PersonalisationDesc::setAdfQualifiedSelected(bool selected)
{
    m_adfQualifiedSelected = selected;
}

bool IP15PersonalisationDesc::isAdfQualifiedSelected()
{
    return m_adfQualifiedSelected;
}

unsigned int IP15PersonalisationDesc::unlockPin(PinHolder*, unsigned int, PinHolder*, unsigned int,
                                                unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int IP15PersonalisationDesc::initializePin(const wchar_t*, PinHolder*, unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int IP15PersonalisationDesc::cleanToken(PinHolder*, unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int IP15PersonalisationDesc::listObjects(OBJINITIALIZE)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int IP15PersonalisationDesc::_getSupportedMechanisms(unsigned long*, unsigned int*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int IP15PersonalisationDesc::_getMechanismInfo(unsigned long, CK_MECHANISM_INFO*)
{
    return ERROR_NOT_SUPPORTED;
}
