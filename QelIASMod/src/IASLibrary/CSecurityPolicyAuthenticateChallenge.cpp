/*
 * Returns a fixed template as hexadecimal text; the two base-class values, set to 0 by the
 * constructor, play no part.
 */
#include "IASLibrary/CSecurityPolicyAuthenticateChallenge.h"

CSecurityPolicyAuthenticateChallenge::CSecurityPolicyAuthenticateChallenge() : CSecurityPolicyTemplate(0, 0)
{
}

CSecurityPolicyAuthenticateChallenge::~CSecurityPolicyAuthenticateChallenge() {}

CString CSecurityPolicyAuthenticateChallenge::GetContent()
{
    // Algorithm 9C with key reference 1.
    return CString("80019C830101");
}
