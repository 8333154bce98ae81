#ifndef VELKA_CCERTIFICATE_H
#define VELKA_CCERTIFICATE_H

#include <vector>

#include "Toolbox/crypto/OpenSslTypes.h"

#include "Objects/CCryptoObject.h"

class CRSAPublicKey;

// X.509 certificate object (CKO_CERTIFICATE, CKC_X_509). From the DER value
// it derives CKA_ID (SHA-1 of an RSA modulus), issuer, subject, serial
// number and label, and answers what key containers and card modules ask of
// a certificate.
//
// Every routine that parses takes the real length of the bytes it is given;
// it decodes afresh, no further than the DER header says and never past
// that length. A certificate that does not decode gives empty results.
class CCertificate : public CCryptoObject
{
public:
    // Bit numbers of the X.509 key usage extension.
    enum KeyUsage
    {
        digitalSignature = 0,
        nonRepudiation = 1,
        keyEncipherment = 2,
        dataEncipherment = 3,
        keyAgreement = 4,
        keyCertSign = 5,
        cRLSign = 6,
        encipherOnly = 7,
        decipherOnly = 8
    };

    explicit CCertificate(ICardModuleBase* module);
    ~CCertificate() override;

    CCardObject* clone() override;
    unsigned int setAttribute(const CAttribute& attribute) override;
    using CCryptoObject::setAttribute;
    void setLabel(const CBuffer& label) override;
    void getID(CBuffer& id) override;

    virtual bool isTrusted();
    virtual void getValue(CBuffer& value);
    virtual void getIssuer(CBuffer& issuer);
    virtual void getSubject(CBuffer& subject);
    virtual void getSerialNumber(CBuffer& serial);
    // Left unchanged when CKA_VALUE does not decode.
    virtual void getDateNotBefore(_CRYPTO_DATE& date);
    virtual void getDateNotAfter(_CRYPTO_DATE& date);
    virtual std::vector<KeyUsage> getKeyUsage();
    virtual void setTrusted(short value);
    virtual void setID(const CBuffer& id);
    virtual void setSubject(const CBuffer& subject);
    virtual void setIssuer(const CBuffer& issuer);
    virtual void setSerialNumber(const CBuffer& serial);
    virtual void setValue(const CBuffer& value);
    virtual void extractLabel(const CBuffer& value);
    // RSA: *length = modulus bytes, written to out when given and *length was
    // large enough; other keys: *length = 0; nothing when it does not decode.
    virtual void getModulus(const unsigned char* der, unsigned int derLength, unsigned char* out,
                            unsigned int* length);
    // RSA only; the buffer is left unchanged for other keys.
    virtual void getPublicExponent(CBuffer& exponent, const unsigned char* der, unsigned int derLength);
    virtual void getModulus(CBuffer& modulus);
    virtual void getPublicExponent(CBuffer& exponent);
    virtual void getSubjectFromDER(CBuffer& subject, const unsigned char* der, unsigned int derLength);
    virtual void getIssuerFromDER(CBuffer& issuer, const unsigned char* der, unsigned int derLength);
    // Unsigned big-endian bytes, no header, no bytes for serial 0.
    virtual void getSerialNumberFromDER(CBuffer& serial, const unsigned char* der, unsigned int derLength);
    virtual void getCommonName(CBuffer& name, const unsigned char* der, unsigned int derLength);
    virtual void getKeyUsageFromDER(std::vector<KeyUsage>& usages, const unsigned char* der,
                                    unsigned int derLength);
    // A new string (delete[]) or null: first CN, OU or O as stored, else the
    // last e-mail name of the alternative names.
    virtual char* getNameType(const unsigned char* der, unsigned int derLength, short issuer);
    // The caller frees the key with EVP_PKEY_free.
    virtual EVP_PKEY* getPublicKey(const unsigned char* der, unsigned int derLength);
    virtual void manageGetId(CBuffer& id);
    virtual void manageID(CBuffer& modulus);
    virtual void UpdateIDFromKeyId(CRSAPublicKey* key);
    virtual bool isSmartCardLogonKeyUsage(const unsigned char* der, unsigned int derLength);
    virtual void getECPoint(CBuffer& point);
    virtual void getECParams(CBuffer& params);

    // The certificate at der, decoded once for all who ask for the same
    // bytes; the caller frees its reference with X509_free and must not
    // change it. Null when it does not decode.
    static X509* decode(const unsigned char* der, unsigned int derLength);
    // Total length of the DER SEQUENCE at der from its header; 0 when it is
    // not one or the length form is not supported.
    static unsigned int getCertificateSize(const unsigned char* der);
    // The same, and 0 unless the header and the whole certificate lie
    // within the given length.
    static unsigned int getCertificateSize(const unsigned char* der, unsigned int length);

protected:
    // A certificate kept by card-module subclasses; released here.
    unsigned char* m_certificateBuffer;
    short m_idSet;
    short m_attributesFromCertificate;

private:
    void readDate(bool notAfter, _CRYPTO_DATE& date);
};

#endif
