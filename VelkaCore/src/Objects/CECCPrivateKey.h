#ifndef VELKA_CECCPRIVATEKEY_H
#define VELKA_CECCPRIVATEKEY_H

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CPrivateKey.h"
#include "Toolbox/Win32Status.h"

namespace Algos
{
class CEcCurveBase;
class ECCPrivateKey;
} // namespace Algos

// Elliptic-curve private key. The curve comes from CKA_EC_PARAMS (a DER
// named-curve OID); a software key of the algorithm library signs with ECDSA
// in the PKCS#11 form (r then s, each the field size long). Card modules
// derive their EC key classes from it and override the block hooks so that
// the card signs.
class CECCPrivateKey : public CPrivateKey
{
public:
    explicit CECCPrivateKey(ICardModuleBase* module);
    ~CECCPrivateKey() override;

    // Software ECDH with the other party's point (raw or as an OCTET STRING):
    // the shared X coordinate, field size long. Card modules override it.
    unsigned int deriveKey(unsigned int mechanism, unsigned int publicDataLength, unsigned char* publicData,
                           unsigned int* outLength, unsigned char* out) override;
    CCardObject* clone() override;
    unsigned int initialize(CTemplate& values) override;
    // The scalar is not read out of a sensitive or non-extractable key (12).
    unsigned int getAttributeValue(unsigned int type, void* dest, unsigned int* length) override;
    unsigned int setAttribute(const CAttribute& attribute) override;
    using CPrivateKey::setAttribute;
    unsigned int getBlockLength() override;
    unsigned int getSalt(unsigned char* dest, unsigned int* length) override;
    unsigned int getKeySpec() override;
    unsigned int signInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int signUpdate(unsigned char* data, unsigned int length) override;
    unsigned int signFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                           unsigned int* signatureLength, short prepared) override;
    unsigned int signAbort() override;
    unsigned int signRecoverInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int signRecoverFinal(const unsigned char* data, unsigned int length, unsigned char* signature,
                                  unsigned int* signatureLength) override;
    unsigned int signRecoverAbort() override;

    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _decryptBlockFinal() override;
    unsigned int _signBlockInit(const _MECHANISM_PARAM& mechanism) override;
    // output carries the address of the signature buffer (at least the block length).
    unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                            unsigned int* outputLength) override;
    unsigned int _signBlockFinal() override;

    // CKA_EC_PARAMS without the rules; the read leaves the buffer alone when absent.
    virtual void setAsn1Params(const CBuffer& params);
    virtual void getAsn1Params(CBuffer& params);
    // DER ECParameters (explicit form) of the software key's curve.
    virtual void getParametersAsn1Encoding(CBuffer& params);
    virtual void getP(CBuffer& out);
    virtual void getA(CBuffer& out);
    virtual void getB(CBuffer& out);
    virtual void getG(CBuffer& out);
    virtual void getN(CBuffer& out);
    virtual void getH(CBuffer& out);
    // Refreshes the size when the value is a three-element SEQUENCE.
    virtual void setValue(const CBuffer& value);
    // Builds the software key (without validation); true when one exists.
    virtual bool instantiateKey();

    static constexpr unsigned int kFunctionNotSupported = CKR_FUNCTION_NOT_SUPPORTED;
    static constexpr unsigned int kMechanismInvalid = CKR_MECHANISM_INVALID;
    static constexpr unsigned int kMechanismParamInvalid = CKR_MECHANISM_PARAM_INVALID;
    static constexpr unsigned int kDomainParamsInvalid = CKR_DOMAIN_PARAMS_INVALID;
    static constexpr unsigned int kTemplateIncomplete = CKR_TEMPLATE_INCOMPLETE;
    static constexpr unsigned int kSensitive = ERROR_INVALID_ACCESS;

    // The uncompressed point of CKA_EC_POINT (its DER OCTET STRING, or an
    // odd-length value starting with 04); empty without a usable one.
    void getECPointRawEncoding(CBuffer& point);
    // A derived secret into the caller's out (room *outLength): with no out
    // only its length; too little room gives tooSmall and the length it needs.
    static unsigned int deliverSecret(const unsigned char* secret, unsigned int length, unsigned char* out,
                                      unsigned int* outLength, unsigned int tooSmall);

protected:
    // Steps shared by initialize and instantiateKey: the software key from the
    // curve and CKA_VALUE, or a fresh pair. The curve is the caller's.
    void buildSoftwareKey(const Algos::CEcCurveBase& curve);
    // Field size in bytes of the software key's curve, 0 without one.
    unsigned int fieldLength();

    Algos::ECCPrivateKey* m_softwareKey;
    // Set by clone() around copyObject: a copy without CKA_VALUE takes a copy
    // of this key instead of generating a new pair. Subclasses' clones may set it too.
    const Algos::ECCPrivateKey* m_cloneSource;
};

#endif
