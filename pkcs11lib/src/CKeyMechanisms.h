#ifndef VELKA_CKEYMECHANISMS_H
#define VELKA_CKEYMECHANISMS_H

#include "Cryptoki/CryptokiTypes.h"
#include "Toolbox/CBuffer.h"

class CTemplate;

// The engine's key-generation and wrapping rules that need no session: the
// secret-key type a mechanism makes, the key specification of a key pair
// (which container slot it takes and, for elliptic curves, the curve and
// use), and the PKCS#1 type 2 block around a raw RSA wrap.
class CKeyMechanisms
{
public:
    static const unsigned int kUnwrapRoom = 65535;

    // The kind of key a mechanism works with.
    enum KeyFamily
    {
        FAMILY_NONE, // digests, HMAC, key generation and any other
        FAMILY_RSA,
        FAMILY_EC,
        FAMILY_DES,
        FAMILY_DES3,
        FAMILY_AES,
        FAMILY_RC2,
        FAMILY_RC4
    };
    static KeyFamily familyOf(CK_MECHANISM_TYPE mechanism);
    static KeyFamily familyOfKeyType(CK_KEY_TYPE keyType);
    // Whether a key of that type may serve the mechanism; mechanisms of no
    // key family fit every key.
    static bool fitsKeyType(CK_MECHANISM_TYPE mechanism, CK_KEY_TYPE keyType);

    // The raw signature a hash-and-sign mechanism ends in, when the provider
    // hashes in software and the card makes the raw signature (PKCS#1 v1.5
    // and ECDSA; not PSS, whose hashed forms need the card's own support);
    // 0 for any other mechanism.
    static CK_MECHANISM_TYPE rawSignatureOf(CK_MECHANISM_TYPE mechanism);

    // The generation mechanisms that take no parameter.
    static bool takesNoParameter(CK_MECHANISM_TYPE mechanism);

    // The key type a secret-key generation makes: the template's, which must
    // suit the mechanism (CKR_TEMPLATE_INCONSISTENT), else the mechanism's
    // (CKR_MECHANISM_INVALID for one that makes no secret key).
    static CK_RV secretKeyType(CK_MECHANISM_TYPE mechanism, CTemplate& attributes, CK_KEY_TYPE& keyType);

    // 1 exchange, or 2 signature when the private template gives decrypt
    // false and does not give both sign and unwrap true.
    static unsigned int rsaPairSpecification(CTemplate& privateTemplate);
    // 3 to 5 ECDSA, 6 to 8 ECDH (derive true in the private template) on
    // P-256/384/521, 0 on another curve, 1 without curve parameters.
    static unsigned int ecPairSpecification(CTemplate& publicTemplate, CTemplate& privateTemplate);

    // The value in a type 2 block of the modulus length; CKR_KEY_SIZE_RANGE
    // when it does not fit (less than 11 bytes of padding room).
    static CK_RV padForWrap(const unsigned char* value, unsigned int length, unsigned int modulusLength,
                            CBuffer& block);
    // The value inside a raw RSA block: the type 2 content, else, for a block
    // of the modulus length, the block without its leading zero bytes.
    static void unpadUnwrapped(const unsigned char* block, unsigned int length, unsigned int modulusLength,
                               CBuffer& value);
};

#endif
