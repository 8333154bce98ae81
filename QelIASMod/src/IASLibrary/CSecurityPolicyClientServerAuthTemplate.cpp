/*
 * Starts with algorithm 2 and takes the key from the caller; key 3 gives the text 800102840103.
 */
#include "IASLibrary/CSecurityPolicyClientServerAuthTemplate.h"

CSecurityPolicyClientServerAuthTemplate::CSecurityPolicyClientServerAuthTemplate(unsigned int keyReference)
    : CSecurityPolicyTemplate(2, keyReference)
{
}

CSecurityPolicyClientServerAuthTemplate::~CSecurityPolicyClientServerAuthTemplate() {}

CString CSecurityPolicyClientServerAuthTemplate::GetContent()
{
    return algorithmAndKeyContent();
}
