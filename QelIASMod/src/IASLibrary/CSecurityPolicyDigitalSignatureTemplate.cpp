/*
 * Translates a mechanism into the card's algorithm reference and joins it with the key. The
 * reference starts at 0, so SetAlgoId has to succeed before GetContent is useful.
 */
#include "IASLibrary/CSecurityPolicyDigitalSignatureTemplate.h"

#include "Cryptoki/CryptokiTypes.h"
#include "Toolbox/PcscStatus.h"

CSecurityPolicyDigitalSignatureTemplate::CSecurityPolicyDigitalSignatureTemplate(unsigned int keyReference)
    : CSecurityPolicyTemplate(0, keyReference)
{
}

CSecurityPolicyDigitalSignatureTemplate::~CSecurityPolicyDigitalSignatureTemplate() {}

unsigned int CSecurityPolicyDigitalSignatureTemplate::SetAlgoId(unsigned long mechanism)
{
    switch (mechanism)
    {
    // The combined signature mechanism and the bare hash lead to the same reference.
    case CKM_SHA1_RSA_PKCS:
    case CKM_SHA_1:
        m_algorithm = 0x12;
        break;
    case CKM_SHA256_RSA_PKCS:
    case CKM_SHA256:
        m_algorithm = 0x42;
        break;
    case CKM_ECDSA_SHA1:
        // The ECDSA references exceed one byte and so take the four-byte form: SHA-256 with key 1
        // gives 8004FF140800840101.
        m_algorithm = 0xFF110800;
        break;
    case CKM_ECDSA_SHA224:
        m_algorithm = 0xFF130800;
        break;
    case CKM_ECDSA_SHA256:
        m_algorithm = 0xFF140800;
        break;
    case CKM_ECDSA_SHA384:
        m_algorithm = 0xFF150800;
        break;
    case CKM_ECDSA_SHA512:
        m_algorithm = 0xFF160800;
        break;
    default:
        // Keeps the reference of an earlier successful call from lingering.
        m_algorithm = 0;
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    }
    return 0;
}

CString CSecurityPolicyDigitalSignatureTemplate::GetContent()
{
    return algorithmAndKeyContent();
}
