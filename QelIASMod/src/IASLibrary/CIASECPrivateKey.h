#ifndef VELKA_CIASECPRIVATEKEY_H
#define VELKA_CIASECPRIVATEKEY_H

#include "Objects/CECCPrivateKey.h"
#include "Toolbox/CBuffer.h"

class CP15ECPrivateKeyObject;

// The private half of an EC key pair of an IAS-ECC card: an SDO of class
// 92 holding the curve and the scalar. The card signs with ECDSA (PSO
// COMPUTE DIGITAL SIGNATURE or INTERNAL AUTHENTICATE) and agrees ECDH
// secrets (PSO DECIPHER); it deciphers nothing else.
class CIASECPrivateKey : public CECCPrivateKey
{
public:
    explicit CIASECPrivateKey(ICardModuleBase* module);
    ~CIASECPrivateKey() override;

    void initializeEFID(unsigned int index) override;
    void copyObject(CCardObject* source) override;
    unsigned int createObjectValue() override;
    unsigned int createFileAttrib() override;
    unsigned int readObjectValue() override;
    unsigned int removeObject() override;
    unsigned int updateAttrib() override;
    unsigned int updateValue() override;
    // ECDH on the card with the other party's public data; the result buffer
    // has room for 1024 bytes.
    unsigned int deriveKey(unsigned int mechanism, unsigned int publicDataLength, unsigned char* publicData,
                           unsigned int* outLength, unsigned char* out) override;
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
    virtual unsigned int computeHashForQualifiedSignature(unsigned char* data, unsigned int length);
    virtual bool isForQualifiedSignature();
    virtual void getLocation(CBuffer& location);

    unsigned int createSDO();
    unsigned int isExist(bool& exists);

    CP15ECPrivateKeyObject* getP15Descriptor();
    unsigned char getSdoReference() { return static_cast<unsigned char>(getEFID() & 0x1F); }

private:
    CP15ECPrivateKeyObject* m_p15;
    unsigned long m_signMechanism;
};

#endif
