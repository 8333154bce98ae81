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
    void copyObject(CCardObject* source) override;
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
    void getAttributeInfoField(CBuffer& record) override;
    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    // The cryptogram, of exactly the modulus length, deciphered raw on the
    // card after a 00 indicator; for PKCS#1 the host takes the message out.
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _signBlockInit(const _MECHANISM_PARAM& mechanism) override;
    // 00 then the type 1 block (or the raw data left-padded), deciphered raw.
    unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                            unsigned int* outputLength) override;
    virtual unsigned int getPrivateKeyModulusEfid();
    virtual unsigned int getPrivateKeyExponentEfid();
    // Placeholders (before on-card generation): modulus 80 00 .. of the key
    // size, exponent 00 00 00.
    virtual unsigned int _createPrivateKeyModulus(short placeholder);
    virtual unsigned int _createPrivateKeyExponent(short placeholder);
    // The card's algorithm references: 0x11 PKCS#1, 0x12 raw.
    static constexpr unsigned char ALGORITHM_PKCS1 = 0x11;
    static constexpr unsigned char ALGORITHM_RAW = 0x12;
    virtual unsigned int getEncryptionAlgo();
    virtual unsigned int getSignatureAlgo();

private:
    unsigned int keyBits();
    unsigned int putComponent(bool modulus, bool placeholder, unsigned short* lastSw);
    // One card operation with the key selected: after a lost PIN state
    // (0x8010006A, 0x8010001F as recoverable says) the card status is reset,
    // the PIN verified again and the operation run once more; after 6984
    // the status is reset and it runs once more.
    template <typename Operation> unsigned int withRecovery(Operation operation, bool lostPin6A);

    unsigned char m_signAlgorithm = ALGORITHM_PKCS1;
    unsigned char m_decipherAlgorithm = ALGORITHM_PKCS1;
    bool m_rawSignature = false;
};

#endif
