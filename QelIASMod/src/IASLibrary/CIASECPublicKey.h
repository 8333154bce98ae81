#ifndef VELKA_CIASECPUBLICKEY_H
#define VELKA_CIASECPUBLICKEY_H

#include "Objects/CECCPublicKey.h"
#include "Toolbox/CBuffer.h"

class CP15ECPublicKeyObject;

// The public half of an EC key pair of an IAS-ECC card: an SDO of class A2
// holding the curve and the point, read back after key generation.
class CIASECPublicKey : public CECCPublicKey
{
public:
    explicit CIASECPublicKey(ICardModuleBase* module);
    ~CIASECPublicKey() override;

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
    virtual void getLocation(CBuffer& location);

    unsigned int createSDO();
    // The point out of a GET DATA answer (the last 86 inside 7F49); an
    // answer without one changes nothing. The flag is not used.
    unsigned int setPublicPoint(const CBuffer& reply, bool afterGeneration = false);
    // GET DATA of the public SDO after key generation; the flag is not used.
    unsigned int readPublicPoint(bool afterGeneration);
    unsigned int isExist(bool& exists);

    CP15ECPublicKeyObject* getP15Descriptor();
    unsigned char getSdoReference() { return static_cast<unsigned char>(getEFID() & 0x1F); }

private:
    CP15ECPublicKeyObject* m_p15;
};

#endif
