/*
 * Declares the certificate object and fixes the EFID ranges that tell public from private
 * certificates. The storage overrides report a status where 0 means success.
 */
#ifndef VELKA_CSORVANCERTIFICATE_H
#define VELKA_CSORVANCERTIFICATE_H

#include "Objects/CCertificate.h"

// A certificate of the Sorvan 2.2 card: its DER value EF and attribute EF
// in the public or private object DF.
class CSorvanCertificate : public CCertificate
{
public:
    // Each range starts 0x100 above its partner, so a slot index has to stay below 0x100 or a
    // value EF would land on an attribute EF. CSorvanObjectFactory relies on the same distance and
    // on the high byte to recognise a certificate.
    static constexpr unsigned int PUBLIC_VALUE_EFID = 0x2000;
    static constexpr unsigned int PUBLIC_ATTRIBUTE_EFID = 0x2100;
    static constexpr unsigned int PRIVATE_VALUE_EFID = 0x9000;
    static constexpr unsigned int PRIVATE_ATTRIBUTE_EFID = 0x9100;

    explicit CSorvanCertificate(ICardModuleBase* module);
    ~CSorvanCertificate() override;

    void initializeEFID(unsigned int index) override;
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
    virtual void getAttributeInfoField(CBuffer& record);
    virtual unsigned int changeDF();
};

#endif
