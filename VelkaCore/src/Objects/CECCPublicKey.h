#ifndef VELKA_CECCPUBLICKEY_H
#define VELKA_CECCPUBLICKEY_H

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CPublicKey.h"
#include "Toolbox/Win32Status.h"

namespace Algos
{
class ECCPublicKey;
}

// Elliptic-curve public key: the curve from CKA_EC_PARAMS, the point from
// CKA_EC_POINT (a DER OCTET STRING around the point encoding), ECDSA
// verification in software.
class CECCPublicKey : public CPublicKey
{
public:
    explicit CECCPublicKey(ICardModuleBase* module);
    ~CECCPublicKey() override;

    unsigned int getSize() override;
    CCardObject* clone() override;
    unsigned int initialize(CTemplate& values) override;
    unsigned int setAttribute(const CAttribute& attribute) override;
    using CPublicKey::setAttribute;
    unsigned int getBlockLength() override;
    unsigned int getKeySpec() override;
    unsigned int verifyInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int verifyUpdate(unsigned char* data, unsigned int length) override;
    unsigned int verifyFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                             unsigned int signatureLength) override;
    unsigned int verifyAbort() override;
    void getModulus(CBuffer& modulus) override;
    void getPublicExponent(CBuffer& exponent) override;

    // CKA_EC_POINT as given, without the rules.
    virtual void setECPoint(const CBuffer& point);
    // CKA_EC_POINT as the DER OCTET STRING around a raw point encoding.
    virtual void setECPointRawEncoding(const CBuffer& rawPoint);
    // CKA_EC_POINT as stored; the buffer is left alone when absent.
    virtual void getECPoint(CBuffer& point);
    virtual void setAsn1Params(const CBuffer& params);
    virtual void getAsn1Params(CBuffer& params);
    virtual void getP(CBuffer& out);
    virtual void getA(CBuffer& out);
    virtual void getB(CBuffer& out);
    virtual void getG(CBuffer& out);
    virtual void getN(CBuffer& out);
    virtual void getH(CBuffer& out);
    // Builds the software key from CKA_EC_PARAMS and CKA_EC_POINT.
    virtual bool initializeCurve();
    // r then s, each at most the field size; status 31 for a malformed signature.
    virtual bool _verifyBlock(const unsigned char* hash, unsigned int hashLength,
                              const unsigned char* signature, unsigned int signatureLength,
                              unsigned int* status);
    virtual unsigned int _verifyBlockInit(const _MECHANISM_PARAM& mechanism);
    virtual unsigned int _verifyBlockFinal();

    // DER ECParameters (explicit form) of the software key's curve.
    void getParametersAsn1Encoding(CBuffer& params);
    // The point encoding without the OCTET STRING wrapper (04, X, Y).
    void getECPointRawEncoding(CBuffer& rawPoint);

    static constexpr unsigned int kMechanismInvalid = CKR_MECHANISM_INVALID;
    static constexpr unsigned int kMechanismParamInvalid = CKR_MECHANISM_PARAM_INVALID;
    static constexpr unsigned int kValueInvalid = CKR_ATTRIBUTE_VALUE_INVALID;
    static constexpr unsigned int kDomainParamsInvalid = CKR_DOMAIN_PARAMS_INVALID;
    static constexpr unsigned int kTemplateIncomplete = CKR_TEMPLATE_INCOMPLETE;
    static constexpr unsigned int kBadSignature = NTE_BAD_SIGNATURE;

protected:
    unsigned int fieldLength();
    // The software half takes the point the attributes now hold.
    void adoptPoint();

    short m_pointGiven;
    Algos::ECCPublicKey* m_softwareKey;
};

#endif
