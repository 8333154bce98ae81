#ifndef VELKA_PIV_PIVKEYDISCOVERY_H
#define VELKA_PIV_PIVKEYDISCOVERY_H

#include "Toolbox/CBuffer.h"

#include <string>

class CECCPrivateKey;
class CECCPublicKey;
class CKey;
class CRSAPrivateKey;
class CRSAPublicKey;
class PIVCertificateBody;

// What the profiles of PIV-based cards do alike when they turn a key
// container and its certificate into the key objects of the view.
class PIVKeyDiscovery
{
public:
    // Labels of the view are UTF-8 bytes.
    static CBuffer label(const std::wstring& text);
    // The certificate's curve and DER point into the EC private key (the
    // curve only when the certificate names one).
    static void takeEcCertificate(PIVCertificateBody& certificate, CECCPrivateKey& key, CBuffer& params,
                                  CBuffer& point);
    // The EC public key as a session object over the curve and point.
    static void initializeEcPublicKey(CECCPublicKey& key, const CBuffer& params, const CBuffer& point);
    // The certificate's modulus and exponent into the RSA private key, sized
    // by the modulus.
    static void takeRsaCertificate(PIVCertificateBody& certificate, CRSAPrivateKey& key, CBuffer& modulus,
                                   CBuffer& exponent);
    static void setRsaPublicValue(CRSAPublicKey& key, CBuffer& modulus, CBuffer& exponent, unsigned int size);
    // Only the private half may be private; both are modifiable or neither.
    static void setPairFlags(CKey& privateKey, CKey& publicKey, bool isPrivate, bool modifiable);
};

#endif
