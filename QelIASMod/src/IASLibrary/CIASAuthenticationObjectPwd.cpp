/*
 * Gives the PIN base class a factory method that makes another object on the same card module.
 */
#include "IASLibrary/CIASAuthenticationObjectPwd.h"

CIASAuthenticationObjectPwd::CIASAuthenticationObjectPwd(ICardModuleBase* module) : CP15PinCardObject(module)
{
}

CIASAuthenticationObjectPwd::~CIASAuthenticationObjectPwd() {}

CP15PinCardObject* CIASAuthenticationObjectPwd::makeSame()
{
    return new CIASAuthenticationObjectPwd(m_cardModule);
}
