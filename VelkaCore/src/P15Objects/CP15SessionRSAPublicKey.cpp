/*
 * Fills a session public key from the certificate in its own container slot. The key finds its
 * pair by comparing pointers, has the certificate load its value if that is still empty, then
 * copies modulus and exponent to itself and to the pair's private key. setAssociatedContainer has
 * to come first, as nothing is read without a container.
 */
#include "P15Objects/CP15SessionRSAPublicKey.h"

#include "Objects/CCertificate.h"
#include "Objects/CKeyPair.h"
#include "Objects/CRSAPrivateKey.h"
#include "P15Objects/CP15KeyContainer.h"

CP15SessionRSAPublicKey::CP15SessionRSAPublicKey(ICardModuleBase* module)
    : CRSAPublicKey(module), m_container(nullptr)
{
}

CP15SessionRSAPublicKey::~CP15SessionRSAPublicKey() {}

unsigned int CP15SessionRSAPublicKey::readObjectValue()
{
    if (isRead() || m_container == nullptr)
        return 0;

    CKeyPair* pair = nullptr;
    CCertificate* certificate = nullptr;
    CKeyPair* exchange = m_container->getExchangeKey();
    CKeyPair* signature = m_container->getSignatureKey();
    // The exchange slot is tried first, so a key held by both pairs takes the exchange
    // certificate.
    if (exchange != nullptr && exchange->getPublicKey() == this)
    {
        pair = exchange;
        certificate = m_container->getExchangeCertificate();
    }
    else if (signature != nullptr && signature->getPublicKey() == this)
    {
        pair = signature;
        certificate = m_container->getSignatureCertificate();
    }
    // This returns 0 without setRead, so a later call tries again.
    if (pair == nullptr || certificate == nullptr)
        return 0;

    CBuffer value(0);
    certificate->getValue(value);
    if (value.GetLength() == 0)
    {
        unsigned int status = certificate->readObjectValue();
        if (status != 0)
            return status;
        certificate->getValue(value);
    }
    // The last check comes before the first setter, so a missing value or private key leaves
    // neither key half filled.
    CRSAPrivateKey* privateKey = dynamic_cast<CRSAPrivateKey*>(pair->getPrivateKey());
    if (value.GetLength() == 0 || privateKey == nullptr)
        return 0;

    CBuffer exponent(0);
    CBuffer modulus(0);
    certificate->getPublicExponent(exponent);
    certificate->getModulus(modulus);
    CBuffer keyExponent(exponent);
    CBuffer keyModulus(modulus);
    setPublicExponent(keyExponent);
    setModulus(keyModulus);
    setRead(1);
    setSize(privateKey->getSize());
    privateKey->setPublicExponent(exponent);
    privateKey->setModulus(modulus);
    privateKey->setRead(1);
    pair->setRead(1);
    return 0;
}
