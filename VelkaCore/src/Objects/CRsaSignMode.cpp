/*
 * Turns a signature mechanism into the hash and PSS objects it needs, owns them until the next
 * choice, and tells the caller which mechanism the block hook gets.
 */
#include "Objects/CRsaSignMode.h"

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CHash.h"
#include "Objects/CPSS.h"
#include "Objects/RsaMechanism.h"

CRsaSignMode::CRsaSignMode() : m_hash(nullptr), m_pss(nullptr), m_pssHash(0), m_mgfHash(0) {}

CRsaSignMode::~CRsaSignMode()
{
    release();
}

void CRsaSignMode::release()
{
    delete m_hash;
    m_hash = nullptr;
    delete m_pss;
    m_pss = nullptr;
    m_pssHash = 0;
    m_mgfHash = 0;
}

unsigned int CRsaSignMode::choose(const _MECHANISM_PARAM& mechanism, const std::function<bool()>& pssUsable,
                                  unsigned int& hookMechanism)
{
    // Unlike the OAEP choice, a refused mechanism also drops the earlier setup.
    release();
    RsaMechanism::SignChoice choice;
    unsigned int status = RsaMechanism::chooseSignMechanism(mechanism, pssUsable, choice);
    if (status != 0)
        return status;
    // Ownership passes to this object, and release deletes it.
    m_hash = choice.hash;
    if (choice.pss)
        m_pss = new CPSS();
    hookMechanism = choice.hookMechanism;
    m_pssHash = choice.pssHashId;
    if (m_pss != nullptr)
    {
        m_mgfHash = RsaMechanism::pssMgfHash(mechanism.pParameter);
        // Zero means no usable mask hash.
        if (m_mgfHash == 0)
            return CKR_MECHANISM_INVALID;
    }
    return 0;
}
