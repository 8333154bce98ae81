#ifndef VELKA_PIV_PIVRSAPUBLICKEY_H
#define VELKA_PIV_PIVRSAPUBLICKEY_H

#include "Objects/CRSAPublicKey.h"

// The public half of a PIV RSA key: a software key whose card-side life
// cycle does nothing. Its EFID is the key reference plus 0x20000000, so that
// it never equals its private key's.
class PIVRSAPublicKey : public CRSAPublicKey
{
public:
    static const unsigned int PUBLIC_EFID_OFFSET = 0x20000000;

    explicit PIVRSAPublicKey(ICardModuleBase* module);
    ~PIVRSAPublicKey() override;

    void setEFID(unsigned int efid) override;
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

    unsigned int readPublicComponent(bool force) override;
};

#endif
