#ifndef VELKA_CRYPTOKIVENDOR_H
#define VELKA_CRYPTOKIVENDOR_H

// The middleware's own PKCS#11 values, on the vendor base 0xD7510000. Every
// image takes them from here so they cannot drift apart.
#include "Cryptoki/CryptokiTypes.h"

#define CKO_VENDOR_VELKA_BASE 0xD7510000UL

// Object class of a card PIN exposed as an object.
#define CKO_CREDENTIAL (CKO_VENDOR_VELKA_BASE + 0x0UL)

// Attributes of a credential object.
#define CKA_CREDENTIAL_TYPE (CKO_VENDOR_VELKA_BASE + 0x1UL)
#define CKA_TRY_COUNTER (CKO_VENDOR_VELKA_BASE + 0x5UL)

// The MAC key kept with a PIV EC public key (a plain vendor attribute, not
// on the vendor base).
#define CKA_VELKA_MAC_KEY (CKA_VENDOR_DEFINED + 0x5UL)

// Biometric reference templates written through a credential object: the
// biometric type, sub-type and impression type.
#define CKA_BIOMETRIC_TYPE 0xCF540002UL
#define CKA_BIOMETRIC_SUBTYPE 0xCF540003UL
#define CKA_IMPRESSION_TYPE 0xCF540004UL

// Values of CKA_CREDENTIAL_TYPE.
#define CREDENTIAL_PIN 0UL
#define CREDENTIAL_MOC 1UL
#define CREDENTIAL_PUK 2UL
#define CREDENTIAL_SIGNATURE_PIN 3UL
#define CREDENTIAL_SIGNATURE_PUK 4UL

// User types of C_ChangeAuthenticator beside CKU_SO and CKU_USER: the
// signature PIN of a second-PIN card and its unblocking code.
#define CKU_SIGNATURE_PIN (CKO_VENDOR_VELKA_BASE + 0x1UL)
#define CKU_SIGNATURE_PUK (CKO_VENDOR_VELKA_BASE + 0x2UL)

// Operations of C_ChangeAuthenticator.
#define CK_AUTHENTICATOR_CHANGE 0UL
#define CK_AUTHENTICATOR_UNBLOCK 1UL

#ifdef __cplusplus
extern "C"
{
#endif
    // Changes (operation 0) or unblocks (operation 1) a PIN; reached by name only.
    CK_RV C_ChangeAuthenticator(CK_SESSION_HANDLE hSession, CK_ULONG operation, CK_USER_TYPE userType,
                                CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_USER_TYPE newUserType,
                                CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewPinLen);
#ifdef __cplusplus
}
#endif

#endif
