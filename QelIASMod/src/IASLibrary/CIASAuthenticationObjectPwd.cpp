#include "IASLibrary/CIASAuthenticationObjectPwd.h"

#include "P15Objects/CP15AuthenticationPwdObject.h"

CIASAuthenticationObjectPwd::CIASAuthenticationObjectPwd(ICardModuleBase* module)
    : CCryptoObject(module), m_p15(new CP15AuthenticationPwdObject(this))
{
    setObjectDesc(m_p15);
}

CIASAuthenticationObjectPwd::~CIASAuthenticationObjectPwd()
{
    setObjectDesc(nullptr);
    delete m_p15;
}

CP15AuthenticationPwdObject* CIASAuthenticationObjectPwd::getPwdDescriptor()
{
    CP15AuthenticationPwdObject* current = dynamic_cast<CP15AuthenticationPwdObject*>(getObjectDesc());
    return current != nullptr ? current : m_p15;
}

CCardObject* CIASAuthenticationObjectPwd::clone()
{
    CIASAuthenticationObjectPwd* copy = new CIASAuthenticationObjectPwd(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int CIASAuthenticationObjectPwd::manageP15EFID()
{
    // After a copy the object's descriptor is the copied one.
    CP15AuthenticationPwdObject* pin = getPwdDescriptor();
    setEFID(pin->getObjectKind() | pin->GetP15PinReference());
    return 0;
}

bool CIASAuthenticationObjectPwd::MustBeRemoveFromLogicalViewDuringInitToken()
{
    return false;
}

bool CIASAuthenticationObjectPwd::MustBeAddToTokenList()
{
    return true;
}
