#ifndef VELKA_CPARVISCLASSICRSAPRIVATEKEY_H
#define VELKA_CPARVISCLASSICRSAPRIVATEKEY_H

#include "Objects/CRSAPrivateKey.h"

// An RSA private key of the Parvis Classic card: key identifier 3000 +
// slot, its modulus BSO 2000 + and private-exponent BSO 2100 + the low
// byte (also the key reference), made by PUT DATA, and attribute EF 3100
// + the low byte.
class CParvisClassicRSAPrivateKey : public CRSAPrivateKey
{
public:
    static constexpr unsigned int MODULUS_BSO = 0x2000;
    static constexpr unsigned int EXPONENT_BSO = 0x2100;
    static const char* const ATTRIBUTE_ACCESS;

    explicit CParvisClassicRSAPrivateKey(ICardModuleBase* module);
    ~CParvisClassicRSAPrivateKey() override;

    // PUT DATA creation data of a modulus or exponent BSO, and where it is
    // cut into two links (0: one command).
    static void creationData(unsigned int bso, bool modulus, bool isPrivate, bool sscd, unsigned int keyBits,
                             const CBuffer& value, CBuffer& data, unsigned int& split);

    void setEFID(unsigned int efid) override;
    void initializeEFID(unsigned int index) override;
    unsigned int getValueSize() override;
    unsigned int createObjectValue() override;
    unsigned int createFileAttrib() override;
    unsigned int readObject() override;
    unsigned int readFileAttrib() override;
    unsigned int removeObject() override;
    unsigned int updateAttrib() override;
    unsigned int updateValue() override;
    CCardObject* clone() override;
    unsigned int getObjectDefaultSize() override;
    void setObjectAttribut(const CBuffer& attributes) override;
    virtual void getAttributeInfoField(CBuffer& record);
    virtual unsigned int getPrivateKeyModulusEfid();
    virtual unsigned int getPrivateKeyExponentEfid();
    // Placeholders (before on-card generation): modulus 80 00 .. of the key
    // size, exponent 00 00 00.
    virtual unsigned int _createPrivateKeyModulus(short placeholder);
    virtual unsigned int _createPrivateKeyExponent(short placeholder);

private:
    unsigned int keyBits();
    unsigned int putComponent(bool modulus, bool placeholder, unsigned short* lastSw);
};

#endif
