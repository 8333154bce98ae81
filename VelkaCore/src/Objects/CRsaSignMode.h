#ifndef VELKA_CRSASIGNMODE_H
#define VELKA_CRSASIGNMODE_H

#include <functional>

#include "Objects/ObjectTypes.h"

class CHash;
class CPSS;

// What an RSA key's signature or verification was set up with: the digest
// to run over the data first and the PSS encoder, each when the mechanism
// asks for it, both owned.
class CRsaSignMode
{
public:
    CRsaSignMode();
    ~CRsaSignMode();
    CRsaSignMode(const CRsaSignMode&) = delete;
    CRsaSignMode& operator=(const CRsaSignMode&) = delete;

    // Drops the previous choice and takes the mechanism's, as
    // RsaMechanism::chooseSignMechanism checks it: 0, or the status to
    // answer. hookMechanism is what the block hook is given. The key starts
    // the digest and sets the PSS encoder up (with getPssHash and
    // getMgfHash) itself.
    unsigned int choose(const _MECHANISM_PARAM& mechanism, const std::function<bool()>& pssUsable,
                        unsigned int& hookMechanism);

    // Drops the choice (digest and PSS encoder).
    void release();

    // Null when the mechanism has no digest, or no PSS.
    CHash* getHash() const { return m_hash; }
    CPSS* getPss() const { return m_pss; }
    unsigned int getPssHash() const { return m_pssHash; }
    unsigned int getMgfHash() const { return m_mgfHash; }

private:
    CHash* m_hash;
    CPSS* m_pss;
    unsigned int m_pssHash;
    unsigned int m_mgfHash;
};

#endif
