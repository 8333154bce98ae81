#ifndef VELKA_CP15AUTHENTICATIONOBJECT_H
#define VELKA_CP15AUTHENTICATIONOBJECT_H

#include "P15Objects/CP15CryptoObject.h"
#include "P15Objects/PinInfo.h"

class ICredential;
struct CommonAuthenticationObjectAttributes;

// Descriptor of an authentication object of the AODF: the one-octet
// authId by which other objects name it.
class CP15AuthenticationObject : public CP15CryptoObject
{
public:
    explicit CP15AuthenticationObject(CCryptoObject* object);
    ~CP15AuthenticationObject() override;

    void copyObject(CObjectDesc* source) override;
    // A new credential owned by the caller; null here.
    virtual ICredential* asCredential();
    virtual SECRET_TYPE getSecretType() = 0;
    virtual SECRET_PURPOSE getSecretPurpose() = 0;

    // Keeps the authId when it is exactly one octet. Always 0.
    unsigned int CommonAuthenticationObjectAttributesToP11(CommonAuthenticationObjectAttributes* attributes);
    unsigned char getAuthIdOctet() const { return m_authIdOctet; }

protected:
    unsigned char m_authIdOctet;
};

#endif
