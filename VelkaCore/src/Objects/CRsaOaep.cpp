/*
 * Chooses the encryption padding and owns the OAEP padder together with the label it uses,
 * replacing both only once a new mechanism has passed its checks.
 */
#include "Objects/CRsaOaep.h"

#include <cstring>

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/RsaMechanism.h"
#include "Toolbox/crypto/pad/OaepPadder.h"

using namespace RsaMechanism;

CRsaOaep::CRsaOaep() : m_padder(nullptr), m_label(nullptr), m_labelLength(0) {}

CRsaOaep::~CRsaOaep()
{
    release();
}

void CRsaOaep::release()
{
    // The padder goes first because it was built over the label bytes.
    delete m_padder;
    m_padder = nullptr;
    if (m_label != nullptr)
        memset(m_label, 0, m_labelLength);
    delete[] m_label;
    m_label = nullptr;
    m_labelLength = 0;
}

unsigned int CRsaOaep::choose(const _MECHANISM_PARAM& mechanism)
{
    unsigned int type = mechanism.mechanism;
    if (type == CKM_RSA_PKCS || type == CKM_RSA_X_509)
    {
        if (hasParameter(mechanism))
            return CKR_MECHANISM_PARAM_INVALID;
        // A switch away from OAEP drops the old padder, and getPadder then returns null.
        release();
        return CKR_OK;
    }
    if (type != CKM_RSA_PKCS_OAEP)
        return CKR_MECHANISM_INVALID;
    OaepParameter oaep;
    if (!readOaepParameter(mechanism, oaep))
        return CKR_MECHANISM_PARAM_INVALID;
    release();
    // Held in the member before the padder is built, so the destructor still frees it if that
    // throws.
    m_label = copyOaepLabel(oaep, m_labelLength);
    m_padder = newOaepPadder(oaep, m_label, m_labelLength);
    return CKR_OK;
}
