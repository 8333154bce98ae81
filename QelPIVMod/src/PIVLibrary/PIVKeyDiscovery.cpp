/*
 * Moves public key values from a certificate into a private key object, and from there into the
 * public key object. The two take functions fill their buffer arguments as well as the private
 * key, so a caller can hand the same curve and point, or modulus and exponent, on to
 * initializeEcPublicKey or setRsaPublicValue and both halves carry equal values. Nothing is kept
 * between calls, and no result is reported.
 */
#include "PIVLibrary/PIVKeyDiscovery.h"

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CECCPrivateKey.h"
#include "Objects/CECCPublicKey.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "Objects/CTemplate.h"
#include "PIVLibrary/PIVCertificateBody.h"
#include "Toolbox/CString.h"

CBuffer PIVKeyDiscovery::label(const std::wstring& text)
{
    const CString narrow(text.c_str());
    return CBuffer(reinterpret_cast<const unsigned char*>(static_cast<const char*>(narrow)),
                   narrow.GetLength());
}

void PIVKeyDiscovery::takeEcCertificate(PIVCertificateBody& certificate, CECCPrivateKey& key, CBuffer& params,
                                        CBuffer& point)
{
    certificate.getECParams(params);
    certificate.getECPointDerEncoding(point);
    CTemplate initial;
    initial.setBuffer(CKA_EC_POINT, point);
    key.initialize(initial);
    // The point goes in twice, through the template and then straight into the attributes, so
    // CKA_EC_POINT is set whatever initialize takes from the template.
    key.getAttributes().setBuffer(CKA_EC_POINT, point);
    if (params.GetLength() > 0)
        key.setAsn1Params(params);
}

void PIVKeyDiscovery::initializeEcPublicKey(CECCPublicKey& key, const CBuffer& params, const CBuffer& point)
{
    CTemplate initial;
    initial.setBool(CKA_TOKEN, 0);
    initial.setBool(CKA_MODIFIABLE, 1);
    initial.setBool(CKA_PRIVATE, 0);
    initial.setInteger(CKA_KEY_TYPE, CKK_EC);
    initial.setBuffer(CKA_EC_PARAMS, params);
    initial.setBuffer(CKA_EC_POINT, point);
    key.initialize(initial);
}

void PIVKeyDiscovery::takeRsaCertificate(PIVCertificateBody& certificate, CRSAPrivateKey& key,
                                         CBuffer& modulus, CBuffer& exponent)
{
    certificate.getModulus(modulus);
    certificate.getPublicExponent(exponent);
    key.setModulus(modulus);
    key.setPublicExponent(exponent);
    // The length is in bytes and the size in bits: a modulus of 256 bytes gives 2048.
    key.setSize(static_cast<unsigned int>(modulus.GetLength()) * 8);
}

void PIVKeyDiscovery::setRsaPublicValue(CRSAPublicKey& key, CBuffer& modulus, CBuffer& exponent,
                                        unsigned int size)
{
    key.setModulus(modulus);
    key.setPublicExponent(exponent);
    key.setSize(size);
}

void PIVKeyDiscovery::setPairFlags(CKey& privateKey, CKey& publicKey, bool isPrivate, bool modifiable)
{
    privateKey.setPrivate(isPrivate ? 1 : 0);
    publicKey.setPrivate(0);
    privateKey.setModifiable(modifiable ? 1 : 0);
    publicKey.setModifiable(modifiable ? 1 : 0);
}
