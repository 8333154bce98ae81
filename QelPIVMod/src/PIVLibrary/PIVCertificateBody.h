#ifndef VELKA_PIV_PIVCERTIFICATEBODY_H
#define VELKA_PIV_PIVCERTIFICATEBODY_H

#include "Toolbox/crypto/OpenSslTypes.h"

#include "Objects/CCertificate.h"
#include "Toolbox/CString.h"

// What the certificates of PIV-based cards share: the certificate data
// object's content (53 { 70 the certificate, possibly compressed, 71
// CertInfo, 72 the container name, ... }, or a bare DER certificate) read
// into the object, the parsed certificate kept for the keys of its
// container, the key's algorithm identifier and, for EC keys, the CKA_ID
// from the point. Writing and removal are the card's own.
class PIVCertificateBody : public CCertificate
{
public:
    // The algorithm identifier while the key is unknown.
    static const unsigned int ALGORITHM_UNKNOWN = 0xFF;
    // What a compressed certificate may inflate to.
    static const unsigned int MAX_INFLATED_CERTIFICATE = 8192;

    explicit PIVCertificateBody(ICardModuleBase* module);
    ~PIVCertificateBody() override;

    void setEFID(unsigned int efid) override;
    void copyObject(CCardObject* source) override;
    unsigned int getValueSize() override;
    unsigned int createObjectValue() override;
    unsigned int createFileAttrib() override;
    unsigned int readObjectValue() override;
    unsigned int readFileAttrib() override;
    unsigned int updateAttrib() override;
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

protected:
    EVP_PKEY* getParsedKey() const;

    unsigned short m_compressed;
    X509* m_parsed;
    CString m_containerName;
    unsigned int m_algorithm;
};

#endif
