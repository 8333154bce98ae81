#ifndef VELKA_CIASRSAPUBLICKEY_H
#define VELKA_CIASRSAPUBLICKEY_H

#include "IASLibrary/CIASKeyObject.h"
#include "Toolbox/CBuffer.h"

// The public half of an RSA key pair of an IAS-ECC card: an SDO of class
// A0 holding the modulus and the exponent, read back with GET DATA.
// Verification and encryption stay in software.
class CIASRSAPublicKey : public CIASKeyObject<CIASRSAPublicKey, CIASRSAPublicKeyTraits>
{
public:
    explicit CIASRSAPublicKey(ICardModuleBase* module);
    ~CIASRSAPublicKey() override;

    unsigned int createObjectValue() override;
    unsigned int readObjectValue() override;
    void manageGetId(CBuffer& id) override;
    // GET DATA of the public SDO; the flag is not used.
    unsigned int readPublicComponent(bool afterGeneration) override;

    unsigned int createSDO();
    // Modulus and exponent out of a GET DATA answer (70 .. BF A0 rr .. 7F49 ..).
    unsigned int setPublicModulusAndExponent(const CBuffer& reply, bool afterGeneration = false);
};

extern template class CIASKeyObject<CIASRSAPublicKey, CIASRSAPublicKeyTraits>;

#endif
