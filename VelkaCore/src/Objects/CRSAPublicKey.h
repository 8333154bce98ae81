/*
 * Declares the staged operations of an RSA public key and the block hooks beneath them. Each
 * staged call checks and gathers, then goes through a matching trio of hooks: an init that builds
 * the software key, a block call that uses it, and a final that releases it. The three trios share
 * the same key pointers and padding flag, so their inits overwrite each other's state.
 */
#ifndef VELKA_CRSAPUBLICKEY_H
#define VELKA_CRSAPUBLICKEY_H

#include "Objects/CPublicKey.h"
#include "Toolbox/CString.h"
#include "Toolbox/Win32Status.h"

class CHash;

namespace Algos
{
class RSAKeyPair;
class RSAPublicKey;
} // namespace Algos

// RSA public key: modulus and exponent, CKA_ID from the modulus, and
// encryption, verification and verification with recovery in software for
// the mechanisms of the private key. Card modules subclass it but keep its
// block hooks: every public-key operation runs here.
class CRSAPublicKey : public CPublicKey
{
public:
    // No software key is built here; the init hooks do that when an operation starts.
    explicit CRSAPublicKey(ICardModuleBase* module);
    ~CRSAPublicKey() override;

    CCardObject* clone() override;
    unsigned int setAttribute(const CAttribute& attribute) override;
    using CPublicKey::setAttribute;
    unsigned int getBlockLength() override;
    unsigned int getKeySpec() override;
    unsigned int encryptInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int encryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                               unsigned int* outLength) override;
    unsigned int encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                              unsigned int* outLength) override;
    unsigned int encryptAbort() override;
    // PSS mechanisms need the modulus to be set before this call.
    unsigned int verifyInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int verifyUpdate(unsigned char* data, unsigned int length) override;
    unsigned int verifyFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                             unsigned int signatureLength) override;
    unsigned int verifyAbort() override;
    unsigned int verifyRecoverInit(const _MECHANISM_PARAM& mechanism) override;
    // With a null out, only the length is reported and the operation stays open.
    unsigned int verifyRecoverFinal(unsigned char* signature, unsigned int signatureLength,
                                    unsigned char* out, unsigned int* outLength) override;
    unsigned int verifyRecoverAbort() override;
    // Works in place: data holds the plaintext going in and the byte-reversed ciphertext coming
    // out, so capacity must be at least one block even for short input.
    unsigned int encryptData(CHash* hash, unsigned char* data, unsigned int* length, unsigned int capacity,
                             short final) override;
    unsigned int initializeMechanism() override;
    void getModulus(CBuffer& modulus) override;
    void getPublicExponent(CBuffer& exponent) override;

    virtual void setModulus(CString hexModulus);
    // Strips the leading zero bytes of the caller's buffer itself.
    virtual void setModulus(CBuffer& modulus);
    virtual void setPublicExponent(CString hexExponent);
    virtual void setPublicExponent(CBuffer& exponent);
    virtual void getAttributeInfoField(CBuffer& info);
    // Needs a prior _encryptBlockInit; without a software key it fails.
    virtual unsigned int _encryptBlock(const unsigned char* input, unsigned int inputLength,
                                       unsigned char* output, unsigned int* outputLength);
    virtual unsigned int _verifyRecoverBlock(const unsigned char* signature, unsigned int signatureLength,
                                             unsigned char* output, unsigned int* outputLength);
    // Returns true only for a matching signature. A false with *status at 0 means that the check
    // ran and failed.
    virtual bool _verifyBlock(const unsigned char* block, unsigned int blockLength,
                              const unsigned char* signature, unsigned int signatureLength,
                              unsigned int* status);
    virtual unsigned int _encryptBlockFinal();
    virtual unsigned int _encryptBlockInit(const _MECHANISM_PARAM& mechanism);
    virtual unsigned int _verifyBlockInit(const _MECHANISM_PARAM& mechanism);
    virtual unsigned int _verifyBlockFinal();
    virtual unsigned int _verifyRecoverBlockInit(const _MECHANISM_PARAM& mechanism);
    virtual unsigned int _verifyRecoverBlockFinal();
    // Sets the CKA_MODULUS_BITS attribute only, not the size that getBlockLength uses.
    virtual void setModulusLength(unsigned int bits);
    virtual void manageID();

    // Replaces any earlier software key. On false, none is left.
    bool instantiateKey();

    static const unsigned int kSignatureInvalid = NTE_BAD_SIGNATURE;
    static const unsigned int kBadLength = NTE_BAD_LEN;

protected:
    void releaseSoftwareKey();

    // Kept without leading zero bytes by the setters, so its length gives the block length.
    CBuffer m_modulus;
    CBuffer m_publicExponent;
    // Nonzero when the block hooks apply or remove padding, zero for raw RSA and PSS. Each init
    // hook sets it anew.
    short m_padded;
    // Borrowed from m_keyPair, which owns it; both are set and cleared together.
    Algos::RSAPublicKey* m_softwareKey;
    Algos::RSAKeyPair* m_keyPair;
};

#endif
