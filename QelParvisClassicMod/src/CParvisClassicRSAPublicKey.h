#ifndef VELKA_CPARVISCLASSICRSAPUBLICKEY_H
#define VELKA_CPARVISCLASSICRSAPUBLICKEY_H

#include "Objects/CRSAPublicKey.h"

// An RSA public key of the Parvis Classic card: value EF 1000 + slot
// holding m(2) || modulus || e(2) || exponent, attribute EF 1100 + slot.
// The record may carry the card's MAC of the modulus under the
// administration key (CKA_VELKA_MAC_KEY). Operations run in software.
class CParvisClassicRSAPublicKey : public CRSAPublicKey
{
public:
    // The key the card computes the modulus MAC with.
    static constexpr unsigned int MAC_KEY_REFERENCE = 9;
    // Flag word bit of a public signature key (read, never written).
    static constexpr unsigned short PUBLIC_SIGNATURE_KEY_FLAG = 0x8000;

    explicit CParvisClassicRSAPublicKey(ICardModuleBase* module);
    ~CParvisClassicRSAPublicKey() override;

    void setEFID(unsigned int efid) override;
    void initializeEFID(unsigned int index) override;
    void copyObject(CCardObject* source) override;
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
    // Modulus and exponent of the key the value EF names on the card (after
    // key generation); under secure messaging for a public signature key
    // when the card runs it.
    using CPublicKey::readPublicComponent;
    virtual unsigned int readPublicComponent();
    virtual void setMacKey(const CBuffer& mac);
    virtual bool isPublicSignatureKey() const;
    // The first 24 bytes of the card's DES-CBC encipherment of the
    // modulus's SHA-1; empty when a card call fails.
    virtual void computeMacModulus(CBuffer& mac);

    // The value EF's content of a modulus and exponent.
    static void buildValue(const CBuffer& modulus, const CBuffer& exponent, CBuffer& value);
    // Modulus and exponent of a value EF's content; false when a stored
    // length runs past the content.
    static bool parseValue(const CBuffer& value, CBuffer& modulus, CBuffer& exponent);

private:
    unsigned int keyBits();

    bool m_publicSignatureKey = false;
};

#endif
