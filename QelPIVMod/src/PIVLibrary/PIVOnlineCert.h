#ifndef VELKA_PIV_PIVONLINECERT_H
#define VELKA_PIV_PIVONLINECERT_H

#include "Toolbox/CBuffer.h"

// One certificate fetched off the card, with the key reference it was
// listed under.
class PIVOnlineCert
{
public:
    PIVOnlineCert();
    PIVOnlineCert(unsigned int keyReference, const CBuffer& certificate);
    virtual ~PIVOnlineCert();

    unsigned int getKeyReference() const { return m_keyReference; }
    void getCertificate(CBuffer& out) const;

    // True when the certificate's public key is the one of the card's
    // public-key template (7F 49 with 81/82 for RSA, 86 for EC), as the
    // card gives it for the key reference. A certificate from the network
    // is only believed when it carries the card's own key.
    bool hasPublicKey(const CBuffer& publicTemplate) const;

private:
    unsigned int m_keyReference;
    CBuffer m_certificate;
};

#endif
