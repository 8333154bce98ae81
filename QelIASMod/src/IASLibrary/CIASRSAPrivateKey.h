#ifndef VELKA_CIASRSAPRIVATEKEY_H
#define VELKA_CIASRSAPRIVATEKEY_H

#include "Objects/CRSAPrivateKey.h"
#include "Toolbox/CBuffer.h"

class CIASCardModule;
class CIASPersonalisationDesc;
class CP15RSAPrivateKeyObject;

// The private half of an RSA key pair of an IAS-ECC card: a security data
// object (SDO) of class 90 whose reference is the low five bits of the
// EFID. The card signs (PSO COMPUTE DIGITAL SIGNATURE for keys a qualified
// signature rule guards, INTERNAL AUTHENTICATE otherwise) and deciphers;
// the host adds no padding of its own. The private SDO is never read: the
// modulus comes from the key's certificate or public half.
class CIASRSAPrivateKey : public CRSAPrivateKey
{
public:
    explicit CIASRSAPrivateKey(ICardModuleBase* module);
    ~CIASRSAPrivateKey() override;

    void initializeEFID(unsigned int index) override;
    void copyObject(CCardObject* source) override;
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
    unsigned int updateFlagForSign(unsigned int flags) override;
    void getCredentialTypeForSign(const wchar_t*& credential) override;
    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _signBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                            unsigned int* outputLength) override;
    unsigned int _signBlockFinal() override;
    bool isForQualifiedSignature() override;
    unsigned int computeHashForQualifiedSignature(unsigned char* data, unsigned int length) override;
    // The AID of the application that holds the key (the default one).
    virtual void getLocation(CBuffer& location);

    // Control parameters and usage of the SDO (key generation and import).
    unsigned int createSDO();
    // Whether the card has the SDO's control parameters.
    unsigned int isExist(bool& exists);

    // The PKCS#15 descriptor in use (a copy after copyObject).
    CP15RSAPrivateKeyObject* getP15Descriptor();
    unsigned char getSdoReference() { return static_cast<unsigned char>(getEFID() & 0x1F); }

private:
    unsigned int signQualified(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength);
    unsigned int signForAuthentication(unsigned char* input, unsigned int inputLength, unsigned char** output,
                                       unsigned int* outputLength);

    CP15RSAPrivateKeyObject* m_p15;
    // The mechanism of the signature under way (type only; no parameter is used).
    unsigned long m_signMechanism;
};

#endif
