/*
 * Starts with algorithm 1A and takes the key from the caller; key 5 gives the text 80011A840105.
 */
#include "IASLibrary/CSecurityPolicyConfidentialityTemplate.h"

CSecurityPolicyConfidentialityTemplate::CSecurityPolicyConfidentialityTemplate(unsigned int keyReference)
    : CSecurityPolicyTemplate(0x1A, keyReference)
{
}

CSecurityPolicyConfidentialityTemplate::~CSecurityPolicyConfidentialityTemplate() {}

CString CSecurityPolicyConfidentialityTemplate::GetContent()
{
    return algorithmAndKeyContent();
}
