#ifndef VELKA_CCARDKEYPAIR_H
#define VELKA_CCARDKEYPAIR_H

#include "Objects/CKeyPair.h"
#include "Toolbox/CString.h"

// A key pair of a card whose keys the profile reads with the container: the
// pair reads nothing itself. A certificate given to a container is made by
// the profile, written through the profile's createObject and then added to
// the container and the logical card view.
class CCardKeyPair : public CKeyPair
{
public:
    explicit CCardKeyPair(ICardModuleBase* module);
    CCardKeyPair(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey);
    ~CCardKeyPair() override;

    unsigned int readObject() override;
    unsigned int setCertificate(const unsigned char* certificate, CKeyContainer* container) override;

protected:
    // The certificate's container name, kept by the module's certificate class.
    virtual void nameCertificate(CCertificate* certificate, const CString& name) = 0;
    // What the certificate's CKA_ID is made from: the RSA modulus.
    virtual void publicValue(CPrivateKey* key, CBuffer& value);
};

#endif
