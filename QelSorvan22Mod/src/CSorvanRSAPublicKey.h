#ifndef VELKA_CSORVANRSAPUBLICKEY_H
#define VELKA_CSORVANRSAPUBLICKEY_H

#include "Objects/CRSAPublicKey.h"

// An RSA public key in a public-key EF of the object DF its CKA_PRIVATE
// names, with its attribute EF beside it; written component by component,
// read back with READ COMPONENT. Its operations run in software.
class CSorvanRSAPublicKey : public CRSAPublicKey
{
public:
    static constexpr unsigned int VALUE_EFID = 0x1000;
    static constexpr unsigned int ATTRIBUTE_EFID = 0x1100;

    explicit CSorvanRSAPublicKey(ICardModuleBase* module);
    ~CSorvanRSAPublicKey() override;

    void setEFID(unsigned int efid) override;
    void initializeEFID(unsigned int index) override;
    unsigned int getValueSize() override;
    unsigned int createObjectValue() override;
    unsigned int createFileAttrib() override;
    unsigned int readObjectValue() override;
    unsigned int readFileAttrib() override;
    unsigned int removeObject() override;
    unsigned int updateAttrib() override;
    unsigned int updateValue() override;
    CCardObject* clone() override;
    unsigned int getObjectDefaultSize() override;
    void setObjectAttribut(const CBuffer& attributes) override;
    void getAttributeInfoField(CBuffer& record) override;
    // The components of the key EF into a buffer of 256 bytes; length is
    // the expected length on entry (over 255: two reads of 32 and 224
    // bytes) and what came on return.
    virtual unsigned int readModulus(unsigned char* buffer, unsigned int* length);
    virtual unsigned int readExponent(unsigned char* buffer, unsigned int* length);
    virtual unsigned int changeDF();

private:
    unsigned int keyBits();
    // READ COMPONENT of the current key EF, appended to out.
    unsigned int readComponent(unsigned char number, unsigned char offset, unsigned short le, CBuffer& out);
};

#endif
