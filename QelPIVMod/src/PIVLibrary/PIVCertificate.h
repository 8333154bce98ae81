#ifndef VELKA_PIV_PIVCERTIFICATE_H
#define VELKA_PIV_PIVCERTIFICATE_H

#include "Toolbox/crypto/OpenSslTypes.h"

#include "Objects/CCertificate.h"
#include "Toolbox/CString.h"

// The certificate held in one PIV certificate data object: 53 { 70 the
// certificate (possibly compressed), 71 CertInfo, 72 MSCUID, FE }. Its file
// identifier is the object's tag, its CKA_ID the container identifier the
// layout gives it. It keeps the parsed certificate for the keys of its
// container, and writes or empties the object with PUT DATA.
class PIVCertificate : public CCertificate
{
public:
    // The algorithm identifier while the key is unknown.
    static const unsigned int ALGORITHM_UNKNOWN = 0xFF;
    // Certificates the write command can carry (two-byte lengths).
    static const unsigned int MAX_WRITTEN_CERTIFICATE = 65515;
    // What a compressed certificate may inflate to.
    static const unsigned int MAX_INFLATED_CERTIFICATE = 8192;

    explicit PIVCertificate(ICardModuleBase* module);
    ~PIVCertificate() override;

    void setEFID(unsigned int efid) override;
    void initializeEFID(unsigned int efid) override;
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
    void getECParams(CBuffer& params) override;

    // A data object's content (53 ...) or a bare DER certificate (30 ...).
    virtual unsigned int setInfo(CBuffer& content);
    virtual bool isRSA();
    virtual bool isECC();
    virtual void extractInformation();
    virtual CString getEcCurveName();
    virtual void getECPointRawEncoding(CBuffer& point);
    virtual void getECPointDerEncoding(CBuffer& point);
    virtual void setContainerName(CString name);
    virtual CString getContainerName();
    virtual unsigned int getKeyAlgoId();

    unsigned short isCompressed() const { return m_compressed; }

private:
    EVP_PKEY* getParsedKey() const;

    unsigned short m_compressed;
    X509* m_parsed;
    CString m_containerName;
    unsigned int m_algorithm;
};

#endif
