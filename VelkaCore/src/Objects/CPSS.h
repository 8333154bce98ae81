#ifndef VELKA_CPSS_H
#define VELKA_CPSS_H

#include "Toolbox/crypto/OpenSslTypes.h"

#include "Toolbox/CBuffer.h"

// EMSA-PSS encoder and verifier of the RSA key objects. The encoder is our
// own copy of libcrypto's PSS padding so that a caller may supply the salt;
// verification is libcrypto's. SHA-256/384/512 only, for hash and MGF1.
class CPSS
{
public:
    CPSS();
    virtual ~CPSS();

    short initSign(unsigned int hashId, unsigned int mgf1HashId, int saltLength, const CBuffer& modulus);
    short initVerify(unsigned int hashId, unsigned int mgf1HashId, int saltLength, const CBuffer& modulus,
                     const CBuffer& exponent);
    short checkSignConstraint();
    short compute(CBuffer& messageHash, CBuffer& encoded);
    short verify(const unsigned char* hash, unsigned int hashLength, const unsigned char* signature,
                 unsigned int signatureLength);

    // EMSA-PSS-ENCODE into EM (modulus length bytes). salt may be null for a
    // random one. Returns 1 on success, 0 on failure with the error pushed on
    // libcrypto's queue.
    static int _RSA_padding_add_PKCS1_PSS_mgf1(const BIGNUM* modulus, unsigned char* EM,
                                               const unsigned char* mHash, const EVP_MD* Hash,
                                               const EVP_MD* MGFHash, int sLen, const unsigned char* salt);

    static const unsigned char zeroes[8];

private:
    static bool isSupportedHash(unsigned int hashId);
    static int hashLength(unsigned int hashId);
    static const EVP_MD* digestOf(unsigned int hashId);

    CBuffer m_modulus;
    CBuffer m_exponent;
    unsigned int m_hashId;
    unsigned int m_mgf1HashId;
    int m_saltLength;
};

#endif
