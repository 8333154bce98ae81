/*
 * Combines its P1 and P2 with content built from the stored algorithm and key. The challenge
 * template has the same P2, and P1 tells the two apart.
 */
#ifndef VELKA_CSECURITYPOLICYCLIENTSERVERAUTHTEMPLATE_H
#define VELKA_CSECURITYPOLICYCLIENTSERVERAUTHTEMPLATE_H

#include "IASLibrary/CSecurityPolicyTemplate.h"

// Authentication template (AT) of the client/server authentication.
class CSecurityPolicyClientServerAuthTemplate : public CSecurityPolicyTemplate
{
public:
    explicit CSecurityPolicyClientServerAuthTemplate(unsigned int keyReference);
    ~CSecurityPolicyClientServerAuthTemplate() override;

    CString GetContent() override;
    unsigned char GetP1() override { return 0x41; }
    unsigned char GetP2() override { return 0xA4; }
};

#endif
