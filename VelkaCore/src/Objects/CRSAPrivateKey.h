#ifndef VELKA_CRSAPRIVATEKEY_H
#define VELKA_CRSAPRIVATEKEY_H

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CRsaOaep.h"
#include "Toolbox/CString.h"
#include "Toolbox/Win32Status.h"

namespace Algos
{
class RSAKeyPair;
class RSAPrivateKey;
} // namespace Algos

// RSA private key. The staged operations check the mechanism, hash or
// PSS-encode in software and hand one prepared block to the block hooks;
// the hooks here compute in software from the key's components, and a card
// module's key class overrides them so that the card computes.
//
// The private components (CKA_PRIVATE_EXPONENT, the primes, exponents and
// coefficient, and a PKCS#8 CKA_VALUE) are never read out through
// getAttributeValue of a sensitive or non-extractable key; the typed getters
// stay for the card modules.
class CRSAPrivateKey : public CPrivateKey
{
public:
    explicit CRSAPrivateKey(ICardModuleBase* module);
    ~CRSAPrivateKey() override;

    CCardObject* clone() override;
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
    unsigned int decryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                               unsigned int* outLength) override;
    unsigned int decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                              unsigned int* outLength) override;

    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _decryptBlockFinal() override;
    unsigned int _signBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                            unsigned int* outputLength) override;
    unsigned int _signBlockFinal() override;

    virtual unsigned int getLength();
    virtual void getModulus(CBuffer& modulus);
    virtual void setModulus(const CBuffer& modulus);
    virtual void getPublicExponent(CBuffer& exponent);
    virtual void setPublicExponent(const CBuffer& exponent);
    virtual void setPublicExponent(CString hexExponent);
    // A whole key from a DER PKCS#8 PrivateKeyInfo; anything else changes nothing.
    virtual void setValue(const CBuffer& value);
    virtual void getPrivateExponent(CBuffer& exponent);
    virtual void setPrivateExponent(const CBuffer& exponent);
    virtual void getPrimeP(CBuffer& prime);
    virtual void setPrimeP(const CBuffer& prime);
    virtual void getPrimeQ(CBuffer& prime);
    virtual void setPrimeQ(const CBuffer& prime);
    virtual void getExponentP(CBuffer& exponent);
    virtual void setExponentP(const CBuffer& exponent);
    virtual void getExponentQ(CBuffer& exponent);
    virtual void setExponentQ(const CBuffer& exponent);
    virtual void getCoefficient(CBuffer& coefficient);
    virtual void setCoefficient(const CBuffer& coefficient);
    virtual void setModulusLength(unsigned int bits);
    virtual void manageID();
    virtual bool isForQualifiedSignature();
    // Card modules with a qualified-signature key leave their block in the
    // working buffer here.
    virtual unsigned int computeHashForQualifiedSignature(unsigned char* data, unsigned int length);
    // Builds the software key from the components; false when none.
    virtual bool instantiateKey();

    unsigned int computeHashForNotQualifiedSignature(unsigned char* data, unsigned int length);
    unsigned int computeHashForSignature(unsigned char* data, unsigned int length);

    static const unsigned int kMechanismInvalid = CKR_MECHANISM_INVALID;
    static const unsigned int kMechanismParamInvalid = CKR_MECHANISM_PARAM_INVALID;
    static const unsigned int kFunctionNotSupported = CKR_FUNCTION_NOT_SUPPORTED;
    static const unsigned int kAttributeSensitive = ERROR_INVALID_ACCESS;
    static const unsigned int kBufferTooSmall = ERROR_NOT_ENOUGH_MEMORY;
    static const unsigned int kBadValue = ERROR_INVALID_BLOCK;
    static const unsigned int kEncodingFailed = ERROR_INVALID_DATA;
    static const unsigned int kBadLength = ERROR_BAD_LENGTH;
    static const unsigned int kGeneralFailure = ERROR_GEN_FAILURE;
    static const unsigned int kNullArgument = ERROR_INVALID_PARAMETER;
    // A signature answer of the card that cannot be one.
    static const unsigned int kCardAnswerInvalid = CKR_DEVICE_ERROR;
    static const unsigned int kMaxDroppedZeros = 8;

protected:
    // The block hook into a buffer of its own; its answer checked for the
    // length of a signature by this key and right-aligned into signature.
    unsigned int signBlockChecked(unsigned char* input, unsigned int inputLength, unsigned char* signature,
                                  unsigned int* signatureLength);
    // Releases the software key and its pair.
    void releaseSoftwareKey();
    bool buildSoftwareKey(bool crt);

    CBuffer m_modulus;
    CBuffer m_privateExponent;
    CBuffer m_publicExponent;
    CBuffer m_primeP;
    CBuffer m_primeQ;
    CBuffer m_exponentP;
    CBuffer m_exponentQ;
    CBuffer m_coefficient;
    CRsaOaep m_oaep;
    Algos::RSAPrivateKey* m_softwareKey;
    Algos::RSAKeyPair* m_keyPair;
    short m_padded;
};

#endif
