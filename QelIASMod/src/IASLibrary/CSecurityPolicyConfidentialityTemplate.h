/*
 * Differs from the client/server template in its P2 and its starting algorithm; the content is put
 * together by the same base-class method from algorithm and key.
 */
#ifndef VELKA_CSECURITYPOLICYCONFIDENTIALITYTEMPLATE_H
#define VELKA_CSECURITYPOLICYCONFIDENTIALITYTEMPLATE_H

#include "IASLibrary/CSecurityPolicyTemplate.h"

// Confidentiality template (CT) of a decipherment.
class CSecurityPolicyConfidentialityTemplate : public CSecurityPolicyTemplate
{
public:
    explicit CSecurityPolicyConfidentialityTemplate(unsigned int keyReference);
    ~CSecurityPolicyConfidentialityTemplate() override;

    CString GetContent() override;
    unsigned char GetP1() override { return 0x41; }
    unsigned char GetP2() override { return 0xB8; }
};

#endif
