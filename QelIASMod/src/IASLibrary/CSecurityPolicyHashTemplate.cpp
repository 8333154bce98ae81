/*
 * Translates a mechanism into a hash reference and writes it without any key part. SetAlgoId must
 * succeed before GetContent, as the reference starts at 0.
 */
#include "IASLibrary/CSecurityPolicyHashTemplate.h"

#include "Cryptoki/CryptokiTypes.h"
#include "Toolbox/PcscStatus.h"

CSecurityPolicyHashTemplate::CSecurityPolicyHashTemplate() : CSecurityPolicyTemplate(0, 0) {}

CSecurityPolicyHashTemplate::~CSecurityPolicyHashTemplate() {}

unsigned int CSecurityPolicyHashTemplate::SetAlgoId(unsigned long mechanism)
{
    switch (mechanism)
    {
    case CKM_SHA1_RSA_PKCS:
    case CKM_SHA_1:
        m_algorithm = 0x10;
        break;
    case CKM_SHA256_RSA_PKCS:
    case CKM_SHA256:
        m_algorithm = 0x40;
        break;
    default:
        m_algorithm = 0;
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    }
    return 0;
}

CString CSecurityPolicyHashTemplate::GetContent()
{
    CString text;
    // Always the one-byte form: SHA-256, reference 0x40, gives 800140.
    text.Format("8001%02X", m_algorithm & 0xFF);
    return text;
}
