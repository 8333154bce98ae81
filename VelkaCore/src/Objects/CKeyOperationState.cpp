/*
 * Manages the lifetime of one operation's data. The state owns its digest, cipher and MAC digest,
 * so the destructor and reset delete them. The hook mechanism is kept as a type, a byte vector and
 * a flag, and is rebuilt as a struct when asked for.
 */
#include "Objects/CKeyOperationState.h"

#include <atomic>

#include "Objects/CHash.h"
#include "Toolbox/crypto/cipher/SecretKey.h"
#include "Toolbox/crypto/hash/HashBase.h"

CKeyOperationState::CKeyOperationState()
    : m_id(nextId()), m_workBuffer(0), m_digest(nullptr), m_cipher(nullptr), m_macDigest(nullptr),
      m_paddingFlag(0), m_started(0), m_macLength(0), m_hookType(0), m_hookHasParameter(false)
{
}

CKeyOperationState::~CKeyOperationState()
{
    delete m_digest;
    delete m_cipher;
    delete m_macDigest;
}

// The first identity is 1, which leaves 0 free for CKey's mark that no operation owns the hooks.
// The atomic counter keeps calls from several threads distinct.
unsigned long long CKeyOperationState::nextId()
{
    static std::atomic<unsigned long long> counter(0);
    return ++counter;
}

void CKeyOperationState::reset()
{
    m_id = nextId();
    m_workBuffer.Empty();
    delete m_digest;
    m_digest = nullptr;
    delete m_cipher;
    m_cipher = nullptr;
    delete m_macDigest;
    m_macDigest = nullptr;
    m_paddingFlag = 0;
    m_started = 0;
    m_macLength = 0;
    m_rsaSign.release();
    m_rsaOaep.release();
    m_hookType = 0;
    m_hookParameter.clear();
    m_hookHasParameter = false;
}

void CKeyOperationState::setHookMechanism(const _MECHANISM_PARAM& mechanism)
{
    m_hookType = mechanism.mechanism;
    // Kept separately because an empty vector cannot tell a null parameter from one of length 0.
    m_hookHasParameter = mechanism.pParameter != nullptr;
    if (mechanism.pParameter != nullptr && mechanism.ulParameterLen != 0)
        m_hookParameter.assign(mechanism.pParameter, mechanism.pParameter + mechanism.ulParameterLen);
    else
        m_hookParameter.clear();
}

_MECHANISM_PARAM CKeyOperationState::getHookMechanism()
{
    _MECHANISM_PARAM mechanism;
    mechanism.mechanism = m_hookType;
    mechanism.ulParameterLen = static_cast<unsigned int>(m_hookParameter.size());
    // A given parameter of length 0 stays a non-null pointer.
    static unsigned char none = 0;
    mechanism.pParameter =
        !m_hookParameter.empty() ? m_hookParameter.data() : (m_hookHasParameter ? &none : nullptr);
    return mechanism;
}
