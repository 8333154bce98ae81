/*
 * Supplies constant content, so changing the algorithm reference has no effect on it. P1 is 0x81,
 * unlike the 0x41 of the signature and hash templates.
 */
#ifndef VELKA_CSECURITYPOLICYAUTHENTICATECHALLENGE_H
#define VELKA_CSECURITYPOLICYAUTHENTICATECHALLENGE_H

#include "IASLibrary/CSecurityPolicyTemplate.h"

// Authentication template of a challenge-response with the card's key 1.
class CSecurityPolicyAuthenticateChallenge : public CSecurityPolicyTemplate
{
public:
    CSecurityPolicyAuthenticateChallenge();
    ~CSecurityPolicyAuthenticateChallenge() override;

    CString GetContent() override;
    unsigned char GetP1() override { return 0x81; }
    unsigned char GetP2() override { return 0xA4; }
};

#endif
