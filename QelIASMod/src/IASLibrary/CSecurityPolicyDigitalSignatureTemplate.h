#ifndef VELKA_CSECURITYPOLICYDIGITALSIGNATURETEMPLATE_H
#define VELKA_CSECURITYPOLICYDIGITALSIGNATURETEMPLATE_H

#include "IASLibrary/CSecurityPolicyTemplate.h"

// Digital signature template (DST); the algorithm follows the mechanism.
class CSecurityPolicyDigitalSignatureTemplate : public CSecurityPolicyTemplate
{
public:
    explicit CSecurityPolicyDigitalSignatureTemplate(unsigned int keyReference);
    ~CSecurityPolicyDigitalSignatureTemplate() override;

    // A PKCS#11 mechanism type; 0, or SCARD_E_INVALID_PARAMETER with the
    // algorithm cleared for one the card does not sign with.
    unsigned int SetAlgoId(unsigned long mechanism);

    CString GetContent() override;
    unsigned char GetP1() override { return 0x41; }
    unsigned char GetP2() override { return 0xB6; }
};

#endif
