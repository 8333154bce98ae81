#ifndef VELKA_CIASECPUBLICKEY_H
#define VELKA_CIASECPUBLICKEY_H

#include "IASLibrary/CIASKeyObject.h"
#include "Toolbox/CBuffer.h"

// The public half of an EC key pair of an IAS-ECC card: an SDO of class A2
// holding the curve and the point, read back after key generation.
class CIASECPublicKey : public CIASKeyObject<CIASECPublicKey, CIASECPublicKeyTraits>
{
public:
    explicit CIASECPublicKey(ICardModuleBase* module);
    ~CIASECPublicKey() override;

    unsigned int createObjectValue() override;
    unsigned int readObjectValue() override;
    void manageGetId(CBuffer& id) override;

    unsigned int createSDO();
    // The point out of a GET DATA answer (the last 86 inside 7F49); an
    // answer without one changes nothing. The flag is not used.
    unsigned int setPublicPoint(const CBuffer& reply, bool afterGeneration = false);
    // GET DATA of the public SDO after key generation; the flag is not used.
    unsigned int readPublicPoint(bool afterGeneration);
};

extern template class CIASKeyObject<CIASECPublicKey, CIASECPublicKeyTraits>;

#endif
