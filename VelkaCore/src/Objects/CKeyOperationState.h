#ifndef VELKA_CKEYOPERATIONSTATE_H
#define VELKA_CKEYOPERATIONSTATE_H

#include <vector>

#include "Objects/CRsaOaep.h"
#include "Objects/CRsaSignMode.h"
#include "Objects/ObjectTypes.h"
#include "Toolbox/CBuffer.h"

class CHash;
namespace Algos
{
class CHash;
class SecretKey;
} // namespace Algos

// What one staged key operation has chosen and collected: the digest and
// PSS choice, the encryption padding, the digest of an EC operation, a
// secret key's cipher and MAC state, the input held by the updates and the mechanism its block hooks were
// started with. A session owns one for its operation, so that several sessions can work with one key object;
// a key without a bound state uses its own.
class CKeyOperationState
{
public:
    CKeyOperationState();
    ~CKeyOperationState();
    CKeyOperationState(const CKeyOperationState&) = delete;
    CKeyOperationState& operator=(const CKeyOperationState&) = delete;

    // Drops everything and takes a new identity, for the next operation.
    void reset();
    // Unique over the process lifetime; a key compares it to know whether
    // its block hooks were last started for this operation.
    unsigned long long getId() const { return m_id; }

    CBuffer& workBuffer() { return m_workBuffer; }
    CRsaSignMode& rsaSign() { return m_rsaSign; }
    CRsaOaep& rsaOaep() { return m_rsaOaep; }
    // Owned; EccMechanism::startDigest replaces it.
    CHash*& digest() { return m_digest; }
    // A secret key's cipher and MAC digest (both owned), its padding choice,
    // the MAC length and whether a one-call sequence runs.
    Algos::SecretKey*& cipher() { return m_cipher; }
    Algos::CHash*& macDigest() { return m_macDigest; }
    short& paddingFlag() { return m_paddingFlag; }
    short& started() { return m_started; }
    unsigned int& macLength() { return m_macLength; }

    // A copy, parameter included: the caller's parameter need not outlive init.
    void setHookMechanism(const _MECHANISM_PARAM& mechanism);
    _MECHANISM_PARAM getHookMechanism();

private:
    static unsigned long long nextId();

    unsigned long long m_id;
    CBuffer m_workBuffer;
    CRsaSignMode m_rsaSign;
    CRsaOaep m_rsaOaep;
    CHash* m_digest;
    Algos::SecretKey* m_cipher;
    Algos::CHash* m_macDigest;
    short m_paddingFlag;
    short m_started;
    unsigned int m_macLength;
    unsigned int m_hookType;
    std::vector<unsigned char> m_hookParameter;
    bool m_hookHasParameter;
};

#endif
