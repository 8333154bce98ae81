#ifndef VELKA_MSFTCERTIFICATE_H
#define VELKA_MSFTCERTIFICATE_H

#include "PIVLibrary/PIVCertificateBody.h"

class MSFTCardModule;
class MSFTPersonalisationDesc;

// A certificate of the minidriver card: a data object of the PIV applet
// (tag base B + i for an exchange key's, B + 0x100 + i for a signature
// key's, i the one-byte CKA_ID) listed as mscp/kxcII or mscp/kscII in the
// minidriver file directory. Reading it is the PIV certificate body's; the
// key kind is worked out once, from the private key of the same CKA_ID.
class MSFTCertificate : public PIVCertificateBody
{
public:
    static const unsigned int kSignatureOffset = 0x100;

    explicit MSFTCertificate(ICardModuleBase* module);
    ~MSFTCertificate() override;

    // B + the first CKA_ID byte; the argument is not used.
    void initializeEFID(unsigned int efid) override;
    unsigned int getEFID() override;
    void copyObject(CCardObject* source) override;
    CCardObject* clone() override;
    unsigned int updateValue() override;
    unsigned int removeObject() override;

    // A private key with that CKA_ID that may not decrypt is found.
    bool isSignatureKey(const CBuffer& id);

private:
    enum KeyKind
    {
        KIND_UNKNOWN = 0,
        KIND_SIGNATURE = 1,
        KIND_EXCHANGE = 2,
    };

    MSFTCardModule* module() const;
    MSFTPersonalisationDesc* profile() const;

    unsigned int m_kind;
};

#endif
