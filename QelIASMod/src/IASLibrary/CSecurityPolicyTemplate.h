#ifndef VELKA_CSECURITYPOLICYTEMPLATE_H
#define VELKA_CSECURITYPOLICYTEMPLATE_H

#include "Toolbox/CString.h"

// A control reference template for MSE SET: which key and algorithm the
// next security operation uses.
class CSecurityPolicyTemplate
{
public:
    CSecurityPolicyTemplate(unsigned int algorithm, unsigned int keyReference);
    virtual ~CSecurityPolicyTemplate();

    // The template's data as hexadecimal text.
    virtual CString GetContent() = 0;
    virtual unsigned char GetP1() = 0;
    virtual unsigned char GetP2() = 0;

    unsigned int getAlgorithmReference() const { return m_algorithm; }
    void setAlgorithmReference(unsigned int algorithm) { m_algorithm = algorithm; }
    unsigned int getKeyReference() const { return m_keyReference; }

protected:
    // 80 algorithm (one byte, or four when it does not fit) and 84 01 key.
    CString algorithmAndKeyContent() const;

    unsigned int m_algorithm;
    unsigned int m_keyReference;
};

#endif
