/*
 * Supplies the PIN base with new objects of this type: makeSame() passes on the module but copies
 * no state.
 */
#include "CSorvanV3AuthenticationObjectPwd.h"

CSorvanV3AuthenticationObjectPwd::CSorvanV3AuthenticationObjectPwd(ICardModuleBase* module)
    : CP15PinCardObject(module)
{
}

CSorvanV3AuthenticationObjectPwd::~CSorvanV3AuthenticationObjectPwd() {}

CP15PinCardObject* CSorvanV3AuthenticationObjectPwd::makeSame()
{
    return new CSorvanV3AuthenticationObjectPwd(m_cardModule);
}
