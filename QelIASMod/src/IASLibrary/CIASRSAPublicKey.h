#ifndef VELKA_CIASRSAPUBLICKEY_H
#define VELKA_CIASRSAPUBLICKEY_H

#include "Objects/CRSAPublicKey.h"
#include "Toolbox/CBuffer.h"

class CP15RSAPublicKeyObject;

// The public half of an RSA key pair of an IAS-ECC card: an SDO of class
// A0 holding the modulus and the exponent, read back with GET DATA.
// Verification and encryption stay in software.
class CIASRSAPublicKey : public CRSAPublicKey
{
public:
    explicit CIASRSAPublicKey(ICardModuleBase* module);
    ~CIASRSAPublicKey() override;

    void initializeEFID(unsigned int index) override;
    unsigned int createObjectValue() override;
    unsigned int createFileAttrib() override;
    unsigned int readObjectValue() override;
    unsigned int removeObject() override;
    unsigned int updateAttrib() override;
    unsigned int updateValue() override;
    CCardObject* clone() override;
    bool getAccessControlRules(AccessControlRuleWrapperList& rules) override;
    bool getCrossRefAutId(char& authId) override;
    void manageGetId(CBuffer& id) override;
    unsigned int manageP15KeyRef() override;
    void manageP15AlgoRef(CBuffer& references) override;
    // GET DATA of the public SDO; the flag is not used.
    unsigned int readPublicComponent(bool afterGeneration) override;
    virtual void getLocation(CBuffer& location);

    unsigned int createSDO();
    // Modulus and exponent out of a GET DATA answer (70 .. BF A0 rr .. 7F49 ..).
    unsigned int setPublicModulusAndExponent(const CBuffer& reply, bool afterGeneration = false);
    unsigned int isExist(bool& exists);

    CP15RSAPublicKeyObject* getP15Descriptor();
    unsigned char getSdoReference() { return static_cast<unsigned char>(getEFID() & 0x1F); }

private:
    CP15RSAPublicKeyObject* m_p15;
};

#endif
