#ifndef VELKA_CPUBLICKEY_H
#define VELKA_CPUBLICKEY_H

#include "Objects/CKey.h"

// Public half of an asymmetric key. Public-key operations always run in
// software, in the RSA and elliptic-curve public-key classes.
class CPublicKey : public CKey
{
public:
    explicit CPublicKey(ICardModuleBase* module);
    ~CPublicKey() override;

    unsigned int setAttribute(const CAttribute& attribute) override;
    using CKey::setAttribute;
    unsigned int getSalt(unsigned char* dest, unsigned int* length) override;
    void setEncrypt(short value) override;
    void setVerify(short value) override;
    void setVerifyRecover(short value) override;
    void setWrap(short value) override;

    virtual bool isTrusted();
    virtual void getSubject(CBuffer& subject);
    virtual void getModulus(CBuffer& modulus);
    virtual void getPublicExponent(CBuffer& exponent) = 0;
    virtual void setTrusted(short value);
    virtual void setSubject(const CBuffer& subject);
    // Card modules load the public components from the card here.
    virtual unsigned int readPublicComponent(bool force);
};

#endif
