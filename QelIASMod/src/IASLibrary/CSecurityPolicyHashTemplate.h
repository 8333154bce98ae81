#ifndef VELKA_CSECURITYPOLICYHASHTEMPLATE_H
#define VELKA_CSECURITYPOLICYHASHTEMPLATE_H

#include "IASLibrary/CSecurityPolicyTemplate.h"

// Hash template (HT): the algorithm only.
class CSecurityPolicyHashTemplate : public CSecurityPolicyTemplate
{
public:
    CSecurityPolicyHashTemplate();
    ~CSecurityPolicyHashTemplate() override;

    // A PKCS#11 mechanism type; 0, or SCARD_E_INVALID_PARAMETER with the
    // algorithm cleared for one the card does not hash with.
    unsigned int SetAlgoId(unsigned long mechanism);

    CString GetContent() override;
    unsigned char GetP1() override { return 0x41; }
    unsigned char GetP2() override { return 0xAA; }
};

#endif
