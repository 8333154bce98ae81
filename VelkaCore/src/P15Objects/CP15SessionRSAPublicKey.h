#ifndef VELKA_CP15SESSIONRSAPUBLICKEY_H
#define VELKA_CP15SESSIONRSAPUBLICKEY_H

#include "Objects/CRSAPublicKey.h"

class CP15KeyContainer;

// Session public key (CKA_TOKEN false) that a PKCS#15 key container makes
// for a pair with a private key and a certificate but no public-key object
// on the card; modulus and exponent come from the certificate.
class CP15SessionRSAPublicKey : public CRSAPublicKey
{
public:
    explicit CP15SessionRSAPublicKey(ICardModuleBase* module);
    ~CP15SessionRSAPublicKey() override;

    // Fills the key, and the pair's private key, from the certificate of the
    // container slot that holds this key.
    unsigned int readObjectValue() override;

    // Not owned.
    void setAssociatedContainer(CP15KeyContainer* container) { m_container = container; }
    CP15KeyContainer* getAssociatedContainer() const { return m_container; }

private:
    CP15KeyContainer* m_container;
};

#endif
